"""Raw recordings read back: the tool's own, converted as the tool converted it and as its
replay converts it; hand-made ones with every header field the reader refuses, named with its
byte offset (the tool's replay refusing them in the same words), and what force reads."""

from __future__ import annotations

import csv
import json
import math
import os
import re
import struct
import warnings
from pathlib import Path

import numpy as np
import pytest

import vexa
from conftest import LOOKUP, TOOL_SAMPLES, replay, scan_tool

# Layout 1's header fields from byte 8 on, as a card's recording holds them.
GOOD = {"header_size": 64, "card_model": 1, "cal_value": 800, "period_us": 100, "f_value": 650,
        "resolution_code": 32, "counts1": 2000, "counts2": 2000, "zero1": 0, "zero2": 0}


def write_recording(path, records: np.ndarray | None = None, magic=b"VEXARAW1", extra=b"", tail=b"", **fields):
    """A recording by hand: the header (fields as GOOD unless given, then ``extra`` bytes of a
    longer header), the records, then ``tail``."""
    h = {**GOOD, **fields}
    head = magic + struct.pack("<IiiIiiIIII", *(h[k] for k in GOOD)) + bytes(16) + extra
    path.write_bytes(head + (records.tobytes() if records is not None else b"") + tail)
    return path


def _records(n: int) -> np.ndarray:
    r = np.zeros(n, vexa.RAW_SAMPLE)
    r["encoder1"] = np.arange(n) * 500
    r["encoder2"] = 1000
    r["timeWord"] = 0x007D01F4
    r["signal"] = np.arange(n)
    return r


def test_the_tools_recording_converts_to_the_tools_csv(sim, tool, tool_scan, tmp_path):
    """Both readers of the one recording the tool wrote: the tool's replay gives the scan's CSV
    byte for byte, and this package's reader converts to its values."""
    replayed = replay(tool, tool_scan["raw"], "--format", "csv", "--out", tmp_path / "replay")
    assert replayed.returncode == 0, replayed.stderr
    assert (tmp_path / "replay.csv").read_bytes() == tool_scan["csv"].read_bytes()
    rec = vexa.read_recording(tool_scan["raw"])
    assert len(rec) == len(rec.samples) == TOOL_SAMPLES and rec.samples.dtype == vexa.RAW_SAMPLE
    assert (rec.card_model, rec.cal_value, rec.period_us, rec.f_value, rec.resolution_code) == (1, 800, 100, 650, 32)
    assert (rec.counts_per_revolution, rec.zero_offset, rec.header_size, rec.trailing_bytes, rec.forced) == (
        (2000, 2000), (0, 0), 64, 0, None)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.SampleWarning)
        converted = rec.convert(LOOKUP)
    with open(tool_scan["csv"], newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == len(converted)

    def column(name, kind=float):
        return np.array([kind(r[name]) for r in rows])
    assert np.array_equal(column("index", int), np.arange(len(rows)))
    assert np.array_equal(column("invalid", int), converted["invalid"])
    assert np.array_equal(column("status", int), converted["status"])
    for name, field in (("signal", "signal"), ("row_selector", "rowSelector")):
        assert np.array_equal(column(name), converted[field])
    # The CSV's numbers are rounded to its decimals.
    for name, field, half in (("angle1_rad", "angle1", 5e-7), ("angle2_rad", "angle2", 5e-7),
                              ("range_mm", "range", 5e-4), ("temperature_c", "temperature", 5e-5)):
        assert np.abs(column(name) - converted[field]).max() <= half * 1.0001, name
    assert np.count_nonzero(converted["range"]) > 0.9 * len(converted)
    # The card the conversion opened is closed, and the simulated card has its model back.
    assert sim.device_open_count() == 0
    with vexa.Card(0) as card:
        assert card.get_card_model() == 1


# (the header, the field refused, its offset, words of the message)
REFUSED_ALWAYS = [
    ({"magic": b"PLYRAW01"}, "magic", 0, "is no vexa-scan raw recording (no VEXARAW1 header at byte 0)"),
    ({"magic": b"VEXARAW2"}, "layout version", 7, "raw recording of layout 2 (byte 7); this reader reads layout 1"),
]
REFUSED_UNLESS_FORCED = [
    ({"header_size": 12}, "header size", 8, "header size 12 (byte 8) is below 64"),
    ({"header_size": 4096}, "header size", 8, "header size 4096 (byte 8) is beyond the file's 112 bytes"),
    # A header grows in whole 16-byte steps: 65 is bit 0 of byte 8 flipped in a header of 64.
    ({"header_size": 65}, "header size", 8, "header size 65 (byte 8) is not 64 and whole 16-byte steps"),
    ({"header_size": 72}, "header size", 8, "header size 72 (byte 8) is not 64 and whole 16-byte steps"),
    ({"card_model": 7}, "card model", 12, "card model 7 (byte 12) is neither 0 nor 1"),
    ({"cal_value": -1}, "cal value", 16, "cal value -1 (byte 16) lies outside 600 to 1000, what a calibration gives"),
    ({"cal_value": 1001}, "cal value", 16, "cal value 1001 (byte 16) lies outside 600 to 1000"),
    ({"counts1": 0}, "counts per revolution of encoder 1", 32,
     "counts per revolution of encoder 1 0 (byte 32) cannot turn counts into angles"),
    ({"counts2": 0, "cal_value": 599}, "cal value", 16, "cal value 599 (byte 16)"),  # the first field fails first
    ({"counts2": 0}, "counts per revolution of encoder 2", 36,
     "counts per revolution of encoder 2 0 (byte 36) cannot turn counts into angles"),
]


@pytest.mark.parametrize("header, field, offset, words", REFUSED_ALWAYS + REFUSED_UNLESS_FORCED,
                         ids=[f"{c[1]} {c[3][:24]}" for c in REFUSED_ALWAYS + REFUSED_UNLESS_FORCED])
def test_what_no_recording_of_a_card_holds_is_refused(tmp_path, header, field, offset, words):
    path = write_recording(tmp_path / "r.raw", _records(3), **header)
    with pytest.raises(vexa.RecordingError) as raised:
        vexa.read_recording(path)
    e = raised.value
    assert (e.path, e.field, e.offset) == (str(path), field, offset)
    assert words in str(e) and str(path) in str(e)
    assert isinstance(e, vexa.VexaError) and isinstance(e, ValueError)
    _the_tool_refuses(path, words.split(";")[0])
    forcible = (header, field, offset, words) in REFUSED_UNLESS_FORCED
    assert ("force=True" in str(e)) == forcible
    if not forcible:
        with pytest.raises(vexa.RecordingError):
            vexa.read_recording(path, force=True)
        return
    with pytest.warns(vexa.RecordingWarning, match=words.replace("(", r"\(").replace(")", r"\)")):
        rec = vexa.read_recording(path, force=True)
    assert words in rec.forced
    # Records after the 64 bytes every recording so far has, whatever the header size says.
    assert rec.header_size == 64 and rec.samples.tobytes() == _records(3).tobytes()


def _the_tool_refuses(path, words):
    """The C++ reader (vexa-scan --replay) refuses the file in the same words, where the tool is."""
    tool = scan_tool()
    if tool is not None:
        p = replay(tool, path, "--format", "none")
        assert p.returncode == 1 and words in p.stderr, p.stderr


# (the file's bytes, its length as the error's offset, words of the message)
CUT_SHORT = [
    (b"", "ends at byte 0, within the 64-byte header of a raw recording (cut short?)"),
    (b"VEX", "ends at byte 3, within the 64-byte header"),
    (b"VEXARAW1\x40" + bytes(1), "ends at byte 10, within the 64-byte header"),
    (b"VEXARAW1\x40" + bytes(54), "ends at byte 63, within the 64-byte header"),
]


@pytest.mark.parametrize("data, words", CUT_SHORT, ids=[str(len(d)) for d, _ in CUT_SHORT])
def test_a_file_that_ends_within_its_header_is_named_cut_short(tmp_path, data, words):
    path = tmp_path / "short.raw"
    path.write_bytes(data)
    for force in (False, True):
        with pytest.raises(vexa.RecordingError, match=re.escape(words)) as raised:
            vexa.read_recording(path, force=force)
        assert (raised.value.field, raised.value.offset) == ("header", len(data))
    _the_tool_refuses(path, words)
    # What begins otherwise is no recording, however short.
    path.write_bytes(b"PK\x03")
    with pytest.raises(vexa.RecordingError, match="is no vexa-scan raw recording") as raised:
        vexa.read_recording(path)
    assert (raised.value.field, raised.value.offset) == ("magic", 0)


def test_a_recording_cut_short_gives_its_whole_records(tmp_path):
    records = _records(3)
    path = write_recording(tmp_path / "cut.raw", records, tail=records[:1].tobytes()[:5])
    with pytest.warns(vexa.RecordingWarning, match=r"ends in a partial record \(5 of 16 bytes, at byte 112\), left out"):
        rec = vexa.read_recording(path)
    assert rec.samples.tobytes() == records.tobytes() and rec.trailing_bytes == 5


def test_a_longer_header_is_skipped_to_its_size(tmp_path):
    records = _records(2)
    path = write_recording(tmp_path / "later.raw", records, header_size=80, extra=b"\x55" * 16)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        rec = vexa.read_recording(path)
    assert rec.header_size == 80 and rec.samples.tobytes() == records.tobytes()


def test_only_a_regular_file_is_read_and_a_fifo_is_refused_at_once(tmp_path):
    """Neither reader waits on a FIFO without a writer (nor reads an endless device): both refuse
    it at once, naming it."""
    fifo = tmp_path / "fifo.raw"
    os.mkfifo(fifo)
    for path in (fifo, Path("/dev/zero"), tmp_path):
        with pytest.raises(vexa.RecordingError, match="as a regular file") as raised:
            vexa.read_recording(path)
        assert raised.value.path == str(path)
        _the_tool_refuses(path, "as a regular file")


def test_negative_ranges_and_all_zero_records_are_counted_and_flagged(sim, tmp_path):
    """Records of zero bytes alone, which no card writes for a sample, convert as valid samples at
    a negative range: both readers count them and say so, and the tool's summary carries both
    counts."""
    records = _records(6)
    records[[1, 4]] = np.zeros(1, vexa.RAW_SAMPLE)
    path = write_recording(tmp_path / "zeros.raw", records)
    with pytest.warns(vexa.RecordingWarning, match=r"2 records of zero bytes alone"):
        rec = vexa.read_recording(path)
    assert rec.zero_records == 2
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        converted = rec.convert(LOOKUP)
    negative = int(np.count_nonzero((converted["invalid"] == 0) & (converted["range"] < 0)))
    assert negative >= 2, converted["range"]  # what ran: the all-zero records converted below 0 mm
    assert any(f"{negative} valid samples with a negative range" in str(w.message) for w in seen), \
        [str(w.message) for w in seen]
    tool = scan_tool()
    if tool is None:
        return
    p = replay(tool, path, "--format", "none", "--summary-json", tmp_path / "summary.json")
    assert p.returncode == 0, p.stderr
    summary = json.loads((tmp_path / "summary.json").read_text())
    assert (summary["negative_ranges"], summary["zero_records"]) == (negative, 2)
    assert f"suspect     {negative} negative ranges, 2 all-zero records" in p.stdout, p.stdout
    assert f"{negative} valid samples with a negative range and 2 records of zero bytes alone" in p.stderr, p.stderr
    assert any(f"{negative} valid samples with a negative range" in w for w in summary["warnings_text"])


def _on_card_of_model_1(records, cal_value) -> np.ndarray:
    with vexa.Card(0) as card, warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.SampleWarning)
        assert card.get_card_model() == 1  # the simulated card is of model 1 again
        card.set_cal_value(cal_value)
        return card.process_samples(records)["uncorrectedRange"]


def test_convert_restores_the_recorded_settings(sim, tmp_path):
    """Angles by the recorded encoder settings (an encoder recorded with 0 counts, forced, keeps
    the card's 2000), ranges by the recorded cal value and card model, whatever they are."""
    records = _records(4)
    path = write_recording(tmp_path / "r.raw", records, card_model=0, cal_value=800, resolution_code=1,
                           period_us=20, counts1=4000, zero1=500, counts2=2000, zero2=1000)
    converted = vexa.read_recording(path).convert(LOOKUP)
    assert converted["angle1"] == pytest.approx((np.arange(4) * 500 - 500) % 2 ** 32 * 2 * math.pi / 4000)
    assert np.all(converted["angle2"] == 0.0)
    # Card model 0 scales the ranges a tenth of model 1's.
    model1 = _on_card_of_model_1(records, 800)
    assert np.all(np.abs(converted["uncorrectedRange"] * 10 - model1) < 10) and np.all(model1 > 1000)

    forced = write_recording(tmp_path / "f.raw", records, counts1=0, cal_value=-1)
    with pytest.warns(vexa.RecordingWarning):
        rec = vexa.read_recording(forced, force=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.SampleWarning)
        converted = rec.convert(LOOKUP)
    assert converted["angle1"] == pytest.approx(np.arange(4) * 500 * 2 * math.pi / 2000)
    assert np.array_equal(converted["uncorrectedRange"], _on_card_of_model_1(records, -1))


def test_convert_refuses_settings_this_card_cannot_take(sim, tmp_path):
    path = write_recording(tmp_path / "r.raw", _records(2), resolution_code=64)
    with pytest.raises(vexa.RecordingError, match=r"resolution code 64 \(byte 28\) is not the 32 card model 1 gives"):
        vexa.read_recording(path).convert(LOOKUP)
    path = write_recording(tmp_path / "p.raw", _records(2), period_us=3)
    with pytest.raises(vexa.RecordingError, match=r"sample period 3 us \(byte 20\) lies outside 5 to 9999999 us"):
        vexa.read_recording(path).convert(LOOKUP)
    path = write_recording(tmp_path / "m.raw", _records(2), card_model=3)
    with pytest.warns(vexa.RecordingWarning):
        rec = vexa.read_recording(path, force=True)
    with pytest.raises(vexa.RecordingError, match=r"card model 3 \(byte 12\)") as raised:
        rec.convert(LOOKUP)
    assert raised.value.offset == 12
    assert sim.device_open_count() == 0


def _header_cases() -> list[tuple[str, ...]]:
    """The lines of tests/data/recording_headers.txt, the table both readers of the layout are
    tested on (its head says how to read it)."""
    table = Path(__file__).resolve().parents[2] / "tests" / "data" / "recording_headers.txt"
    lines = [line for line in table.read_text().splitlines() if line.strip() and not line.startswith("#")]
    return [tuple((f.strip() for f in (line.split("|") + [""] * 5)[:5])) for line in lines]


def _changed(changes: str) -> bytes:
    """The table's good recording (GOOD, then four records) with a case's changes made."""
    b = bytearray(b"VEXARAW1" + struct.pack("<IiiIiiIIII", *GOOD.values()) + bytes(16) + _records(4).tobytes())
    for token in changes.split():
        if token == "-":
            continue
        at, value = token.split("=")
        if at == "size":
            del b[int(value):]
        elif at.endswith(":b"):
            b[int(at[:-2])] = int(value)
        else:
            struct.pack_into("<I", b, int(at), int(value))
    return bytes(b)


HEADER_CASES = _header_cases()


def test_the_shared_table_of_headers_is_read():
    assert len(HEADER_CASES) >= 15


@pytest.mark.parametrize("changes, header, header_words, conversion, conversion_words", HEADER_CASES,
                         ids=[c[0] for c in HEADER_CASES])
def test_each_header_of_the_shared_table_is_taken_as_the_table_says(sim, tmp_path, changes, header, header_words,
                                                                     conversion, conversion_words):
    """The same table as vexa-scan's reader and replay: each header read, forced or refused in
    the table's words, and each conversion it names done or refused in its words."""
    path = tmp_path / "case.raw"
    path.write_bytes(_changed(changes))
    assert header in ("read", "forced", "refused")
    if header == "read":
        with warnings.catch_warnings():
            warnings.simplefilter("error", vexa.RecordingWarning)
            rec = vexa.read_recording(path)
        assert rec.forced is None
    else:
        with pytest.raises(vexa.RecordingError, match=re.escape(header_words)):
            vexa.read_recording(path)
        if header == "forced":
            with pytest.warns(vexa.RecordingWarning, match=re.escape(header_words)):
                assert vexa.read_recording(path, force=True).forced == header_words
        else:
            with pytest.raises(vexa.RecordingError, match=re.escape(header_words)):
                vexa.read_recording(path, force=True)
    if conversion == "-":
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.SampleWarning)
        if conversion == "refused":
            with pytest.raises(vexa.RecordingError, match=re.escape(conversion_words)):
                rec.convert(LOOKUP)
        else:
            assert conversion in ("ok", "taken")
            converted = rec.convert(LOOKUP)
            assert len(converted) == 4
            if conversion == "ok":
                assert (converted["range"] > 0).all()
