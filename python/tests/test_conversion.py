"""Conversions without a scanner: one sample through VexaRaw2Range, and the records the
conversion fills from hand-made samples."""

from __future__ import annotations

import math
import warnings

import numpy as np
import pytest

import vexa


def _sample(time_word: int, first_bytes=(0x01, 0x28, 0x7F, 0xC3)) -> np.ndarray:
    s = np.zeros(1, vexa.RAW_SAMPLE)
    s["status"], s["temperatureByte"], s["signal"], s["rowSelector"] = first_bytes
    s["timeWord"] = time_word
    return s


@pytest.mark.parametrize("cal_value, time_word, model, expected", [
    (800, 0x007D01F4, 0, 2627),      # coarse 1000, fine 500
    (800, 0x007D01F4, 1, 26279),
    (0x00010320, 0x007D01F4, 0, 2627),  # only the low 16 bits of the cal value count
])
def test_raw2range_converts_one_sample_without_a_card(library, cal_value, time_word, model, expected):
    record = vexa.raw2range(cal_value, _sample(time_word), model)
    assert int(record["range"]) == expected
    assert (int(record["rowSelector"]), int(record["signal"]), int(record["temperatureByte"])) == (0xC3, 0x7F, 0x28)
    assert int(record["reserved"]) == 0
    assert vexa.raw2range(cal_value, _sample(time_word).tobytes(), model) == record
    assert vexa.raw2range(cal_value, _sample(time_word)[0], model) == record
    with pytest.raises(vexa.ArgumentError):
        vexa.raw2range(cal_value, np.zeros(2, vexa.RAW_SAMPLE))


def test_processed_fields_of_hand_made_samples(sim):
    """Angles, temperature, signal and validity as the records carry them; an invalid sample
    keeps range 0.0 and (in a new array) uncorrected range 0."""
    with vexa.Card(0) as card:
        card.set_cal_value(800)
        card.calibrate_encoder(1, 10, 2000)
        samples = np.zeros(3, vexa.RAW_SAMPLE)
        samples["encoder1"] = [510, 5, 10]
        samples["temperatureByte"] = [0, 40, 255]
        samples["signal"] = [1, 2, 255]
        samples["timeWord"] = [0x007D01F4, 0x807D01F4, 0]
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            out = card.process_samples(samples)
        assert out["angle1"][0] == pytest.approx(math.pi / 2, abs=0)
        assert out["angle1"][1] == pytest.approx(4294967291 * 2 * math.pi / 2000)
        assert list(out["temperature"]) == pytest.approx([5.3478, 29.4398, 158.9343])
        assert list(out["signal"]) == [1.0, 2.0, 255.0]
        assert list(out["invalid"]) == [0, 1, 0]
        assert out["range"][1] == 0.0 and out["uncorrectedRange"][1] == 0
        assert card.process_samples(samples[:0]).shape == (0,)
        with pytest.raises(vexa.ArgumentError):
            card.process_samples(samples, out=np.zeros(2, vexa.PROCESSED_SAMPLE))
        with pytest.raises(vexa.ArgumentError):
            card.process_samples([1, 2, 3])


class _GarbageAllocator:
    """numpy as the card module sees it, but every new array comes filled with 0xAB, as memory
    that nobody zeroed would."""

    def __getattr__(self, name):
        return getattr(np, name)

    @staticmethod
    def empty(shape, dtype=float, **kw):
        a = np.empty(shape, dtype, **kw)
        a.view(np.uint8)[...] = 0xAB
        return a

    zeros = empty


def test_every_byte_of_a_converted_record_is_written(sim, monkeypatch):
    """A reused array and a new one give the records the library gives into zeroed memory, on
    either side of the pieces the conversion goes in: the reserved bytes and the uncorrected
    range of invalid samples (which the library leaves as the memory held) become 0, and a new
    array does not rely on being zeroed first."""
    n = 40000  # more than two of the pieces the conversion goes in
    rng = np.random.default_rng(3)
    samples = np.zeros(n, vexa.RAW_SAMPLE)
    samples["encoder1"] = rng.integers(0, 2000, n)
    samples["timeWord"] = rng.integers(100, 1000, n) << 13 | rng.integers(0, 800, n)
    valid = samples.copy()
    samples["timeWord"][rng.random(n) < 0.2] |= 0x80000000
    with vexa.Card(0) as card:
        card.set_cal_value(800)
        expected = np.zeros(n, vexa.PROCESSED_SAMPLE)
        assert card.library.VexaProcessSamples(card.index, samples.ctypes.data, expected.ctypes.data, n) == 1
        assert np.count_nonzero(expected["invalid"]) > n // 10

        reused = np.full((n + 3) * 64, 0xAB, np.uint8).view(vexa.PROCESSED_SAMPLE)  # never zeroed
        card.process_samples(valid, out=reused)  # every record gets an uncorrected range
        assert np.count_nonzero(reused["uncorrectedRange"][:n]) == n
        assert card.process_samples(samples, out=reused).tobytes() == expected.tobytes()
        assert reused[n:].tobytes() == b"\xab" * 3 * 64  # beyond the samples: untouched
        assert card.process_samples(samples).tobytes() == expected.tobytes()
        monkeypatch.setattr(vexa.card, "np", _GarbageAllocator())
        assert card.process_samples(samples).tobytes() == expected.tobytes()


def test_add_func_answers(library):
    assert [vexa.add_func(v) for v in (0, -42, 2 ** 31 - 1)] == [42, 0, -(2 ** 31) + 41]


def test_conversions_on_several_threads_agree(scanner):
    """The conversion takes no lock (and ctypes lets go of the interpreter during the call):
    four threads converting at once get what one thread gets."""
    from concurrent.futures import ThreadPoolExecutor

    from conftest import LOOKUP
    rng = np.random.default_rng(7)
    samples = np.frombuffer(rng.integers(0, 256, 16 * 50000, dtype=np.uint8).tobytes(), vexa.RAW_SAMPLE).copy()
    samples["timeWord"] = rng.integers(100, 1000, len(samples)) << 13 | rng.integers(0, 8192, len(samples))
    samples["status"] &= 0xFE
    with vexa.Port(1) as port, vexa.Card(0, port) as card:
        card.load_calibration_data(LOOKUP)
        card.set_sample_period(100)
        card.set_cal_value(800)
        expected = card.process_samples(samples).tobytes()
        with ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda _: card.process_samples(samples).tobytes(), range(16)))
    assert all(r == expected for r in results)
    ranges = np.frombuffer(expected, vexa.PROCESSED_SAMPLE)["range"]
    assert np.count_nonzero(ranges) > len(ranges) // 2
