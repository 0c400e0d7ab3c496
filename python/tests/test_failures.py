"""Each kind of failure raises a VexaError naming the C function, its result and what to check;
results that are conditions come as warnings and never raise."""

from __future__ import annotations

import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import vexa
from vexa import constants as c
from conftest import LOOKUP, SOURCE_ROOT


@pytest.fixture
def card(scanner):
    with vexa.Port(1) as port, vexa.Card(0, port) as card:
        yield card


def _older_layout(tmp_path):
    text = LOOKUP.read_text().rstrip().rsplit(None, 1)[0] + " 20.5\n"  # offset outside -20 to 20
    (tmp_path / "old.lut").write_text(text)
    return tmp_path / "old.lut"


# (what fails, set-up of the simulator, the call, exception, function, result, words of the check)
CARD_CASES = [
    ("failed request", lambda sim, tmp: sim.fail_request(c.IOCTL_LASER_ON),
     lambda card, tmp: card.laser_on(), vexa.VexaError, "VexaLaserOn", 0, "card"),
    ("failed two-step control", lambda sim, tmp: sim.fail_request(c.IOCTL_ENABLE_INTERRUPTS),
     lambda card, tmp: card.sampling_enable(), vexa.VexaError, "VexaSamplingEnable", 0, "card"),
    ("motor power refused", None, lambda card, tmp: card.set_motor_power(1, 256),
     vexa.ArgumentError, "VexaSetMotorPower", 0, "power 0 to 255"),
    ("encoder refused", None, lambda card, tmp: card.calibrate_encoder(3, 0, 2000),
     vexa.ArgumentError, "VexaCalibrateEncoder", 0, "encoder is 1 or 2"),
    ("selection refused", None, lambda card, tmp: card.clear_encoder(4),
     vexa.ArgumentError, "VexaClearEncoder", 0, "1, 2 or 3"),
    ("value beyond its C type", None, lambda card, tmp: card.set_cal_value(2 ** 31),
     vexa.ArgumentError, "VexaSetCalValue", None, "value = 2147483648"),
    ("negative unsigned value", None, lambda card, tmp: card.set_sample_div(-1),
     vexa.ArgumentError, "VexaSetSampleDiv", None, "divider = -1"),
    ("lookup file missing", None, lambda card, tmp: card.load_calibration_data(tmp / "missing.lut"),
     vexa.VexaError, "VexaLoadCalibrationData", 0, "cannot read"),
    ("lookup file of the older layout", None, lambda card, tmp: card.load_calibration_data(_older_layout(tmp)),
     vexa.VexaError, "VexaLoadCalibrationData", 0, "older layout"),
    ("sample period too short", None, lambda card, tmp: card.set_sample_period(3),
     vexa.ArgumentError, "VexaSetSamplePeriod", 0, "outside 5 to 9999999 us for card model 1"),
    ("calibration out of range", lambda sim, tmp: sim.set_fine_counter_period(500),
     lambda card, tmp: card.calibrate(), vexa.VexaError, "VexaCalibrate", 0, "cal value 500"),
    ("transfer refused", lambda sim, tmp: sim.fail_request(c.IOCTL_READ_SAMPLES),
     lambda card, tmp: card.get_buffered_samples(10), vexa.VexaError, "VexaGetBufferedSamples", 0, "refused"),
    ("no samples for a waiting transfer", None, lambda card, tmp: card.get_buffered_samples(10, wait_for_all=True),
     vexa.VexaTimeoutError, "VexaGetBufferedSamples", 0, "0 of 10 records"),
    ("more records than a transfer moves", None, lambda card, tmp: card.get_buffered_samples(2 ** 28),
     vexa.ArgumentError, "VexaGetBufferedSamples", None, "268435455"),
    ("buffer of no whole records", None, lambda card, tmp: card.process_samples(b"\0" * 17),
     vexa.ArgumentError, "VexaProcessSamples", None, "17 bytes"),
]


@pytest.mark.parametrize("what, setup, action, error, function, result, check", CARD_CASES,
                         ids=[case[0] for case in CARD_CASES])
def test_card_failures_name_the_function(card, scanner, tmp_path, what, setup, action, error, function, result,
                                         check):
    if setup is not None:
        setup(scanner, tmp_path)
    with pytest.raises(error) as raised:
        action(card, tmp_path)
    e = raised.value
    assert (e.function, e.result) == (function, result)
    assert check in e.check and function in str(e) and check in str(e)
    assert isinstance(e, vexa.VexaError)


def _read_only(a: np.ndarray) -> np.ndarray:
    a.flags.writeable = False
    return a


def _read_only_map(dtype, n, tmp):
    path = tmp / "records.bin"
    path.write_bytes(b"\xab" * (dtype.itemsize * n))
    return np.memmap(path, dtype=dtype, mode="r", shape=(n,))


# (what is wrong with out, the array made for (dtype, records, scratch folder), words of the check)
OUT_CASES = [
    ("read-only", lambda dtype, n, tmp: _read_only(np.zeros(n, dtype)), "read-only: expected a writable"),
    ("read-only map", _read_only_map, "read-only: expected a writable"),
    ("byte-swapped", lambda dtype, n, tmp: np.zeros(n, dtype.newbyteorder("S")), "byte-swapped"),
    ("strided", lambda dtype, n, tmp: np.zeros(2 * n, dtype)[::2], "not contiguous"),
    ("two-dimensional", lambda dtype, n, tmp: np.zeros((n, 1), dtype), "contiguous one-dimensional"),
    ("another dtype", lambda dtype, n, tmp: np.zeros(n * dtype.itemsize, np.uint8), "dtype uint8: expected"),
    ("too short", lambda dtype, n, tmp: np.zeros(n - 1, dtype), "expected room for 3"),
    # Records one byte off their alignment: the library's writes would straddle their fields.
    ("misaligned", lambda dtype, n, tmp: np.zeros(n * dtype.itemsize + 1, np.uint8)[1:].view(dtype), "not aligned"),
    ("no array", lambda dtype, n, tmp: bytearray(dtype.itemsize * n), "a bytearray: expected a numpy array"),
]
# (the function, its records, the call writing three records into out)
OUT_FUNCTIONS = [
    ("VexaGetBufferedSamples", vexa.RAW_SAMPLE, lambda card, out: card.get_buffered_samples(3, out=out)),
    ("VexaProcessSamples", vexa.PROCESSED_SAMPLE,
     lambda card, out: card.process_samples(np.zeros(3, vexa.RAW_SAMPLE), out=out)),
]


@pytest.mark.parametrize("function, dtype, call", OUT_FUNCTIONS, ids=[f[0] for f in OUT_FUNCTIONS])
@pytest.mark.parametrize("what, make, check", OUT_CASES, ids=[case[0] for case in OUT_CASES])
def test_out_that_cannot_take_the_records_is_refused_untouched(card, scanner, tmp_path, what, make, check,
                                                               function, dtype, call):
    """Each out= is refused before the library is asked: nothing written into it (a read-only
    map is not even touched), no record taken from the card, and the check names what was
    expected."""
    card.set_cal_value(800)
    scanner.queue_samples(np.zeros(3, vexa.RAW_SAMPLE))
    out = make(dtype, 3, tmp_path)
    before = bytes(out) if not isinstance(out, np.ndarray) else out.tobytes()
    with pytest.raises(vexa.ArgumentError) as raised:
        call(card, out)
    assert (raised.value.function, raised.value.result) == (function, None)
    assert check in str(raised.value) and isinstance(raised.value, ValueError)
    if "byte-swapped" in check:
        assert "little-endian" in str(raised.value)
    assert (bytes(out) if not isinstance(out, np.ndarray) else out.tobytes()) == before
    assert card.data_available() == 3


@pytest.mark.parametrize("samples, check", [
    (np.zeros(2, vexa.RAW_SAMPLE.newbyteorder("S")), "byte-swapped RAW_SAMPLE"),
    (np.zeros(2, [("a", "<u8"), ("b", "<u8")]), "expected RAW_SAMPLE"),
    (np.zeros(8, ">u4"), "dtype >u4: expected RAW_SAMPLE"),
    # References and text are no records: their bytes are addresses and characters.
    (np.array([object()] * 32, dtype=object), "dtype object: expected RAW_SAMPLE"),
    (np.zeros(2, "S16"), "dtype |S16: expected RAW_SAMPLE"),
    (np.zeros(2, "V16"), "dtype |V16: expected RAW_SAMPLE"),
    (memoryview(np.zeros(4, np.uintp)).cast("B").cast("P"), "format 'P' holds references"),
], ids=["byte-swapped records", "records of another layout", "big-endian words", "objects", "text", "untyped",
        "pointers"])
def test_samples_of_another_layout_are_refused_not_misread(card, scanner, samples, check):
    for call in (card.process_samples, scanner.queue_samples):
        with pytest.raises(vexa.ArgumentError) as raised:
            call(samples)
        assert check in str(raised.value), str(raised.value)
    # Plain numbers of the library's byte order are read as the bytes of the records.
    records = np.zeros(2, vexa.RAW_SAMPLE)
    records["encoder1"] = [1, 2]
    scanner.queue_samples(records.view("<u4"))
    assert card.get_buffered_samples(2).tobytes() == records.tobytes()


def test_samples_off_their_alignment_convert_as_aligned_ones(card, scanner):
    """Bytes of records one byte off their alignment are converted from an aligned copy."""
    card.set_cal_value(800)
    records = np.zeros(3, vexa.RAW_SAMPLE)
    records["timeWord"] = [0x007D01F4, 0x00400100, 0x80000000]
    shifted = np.zeros(records.nbytes + 1, np.uint8)[1:]
    shifted[:] = records.view(np.uint8)
    assert shifted.ctypes.data % 4 != 0  # what the case is about
    assert card.process_samples(shifted).tobytes() == card.process_samples(records).tobytes()


def test_out_sharing_the_inputs_memory_is_refused_before_the_conversion(card, scanner):
    """Converted records written over the raw ones still to be read would be made of each
    other: out may not share memory with the samples, by any view."""
    card.set_cal_value(800)
    memory = np.zeros(3, vexa.PROCESSED_SAMPLE)
    raw = memory.view(np.uint8)[:48].view(vexa.RAW_SAMPLE)
    raw["timeWord"] = 0x007D01F4
    before = memory.tobytes()
    for samples in (raw, memory.view(np.uint8)[:48], memoryview(memory.view(np.uint8)[16:64])):
        with pytest.raises(vexa.ArgumentError, match="memory the input samples lie in") as raised:
            card.process_samples(samples, out=memory)
        assert raised.value.function == "VexaProcessSamples"
        assert memory.tobytes() == before
    # What it guards: the same records into memory of their own convert.
    assert len(card.process_samples(raw.copy(), out=memory)) == 3


def test_waiting_transfer_that_gives_up_keeps_what_came(card, scanner):
    """Sampling off: only the three records queued by hand arrive; after 500 empty transfers
    (5 s of the virtual clock) the call gives up, and the error carries the three."""
    records = np.zeros(3, vexa.RAW_SAMPLE)
    records["encoder1"] = [7, 8, 9]
    scanner.queue_samples(records)
    start = scanner.elapsed_ms()
    with pytest.raises(vexa.VexaTimeoutError) as raised:
        card.get_buffered_samples(10, wait_for_all=True)
    assert raised.value.samples.tobytes() == records.tobytes()
    assert scanner.elapsed_ms() - start >= 5000
    assert isinstance(raised.value, TimeoutError)


@pytest.mark.parametrize("setup, action, error, function, result, check", [
    (lambda sim: sim.set_present(False), lambda: vexa.Card(0), vexa.VexaError, "VexaOpen", -1, "card not found"),
    (lambda sim: sim.set_firmware_word(2), lambda: vexa.Card(0), vexa.VexaError, "VexaOpen", -1, "card not found"),
    (None, lambda: vexa.Port(0), vexa.VexaError, "VexaOpenPort", 0, "COM0 not opened"),
    (None, lambda: vexa.Port(1, 2 ** 32), vexa.ArgumentError, "VexaOpenPort", None, "baudRate = 4294967296"),
], ids=["device absent", "card model refused", "no such port", "baud rate beyond 32 bits"])
def test_open_failures_name_the_function(sim, setup, action, error, function, result, check):
    if setup is not None:
        setup(sim)
    with pytest.raises(error) as raised:
        action()
    assert (raised.value.function, raised.value.result) == (function, result)
    assert check in str(raised.value)
    assert sim.device_open_count() == 0


def test_library_not_found_lists_where_it_looked(tmp_path, monkeypatch):
    missing = tmp_path / "libvexa.so"
    with pytest.raises(vexa.LibraryNotFoundError) as raised:
        vexa.load_library(missing)
    assert raised.value.tried == [str(missing)] and "not there" in str(raised.value)
    (tmp_path / "bad").write_bytes(b"no library")
    with pytest.raises(vexa.LibraryNotFoundError) as raised:
        vexa.load_library(tmp_path / "bad")
    assert str(tmp_path / "bad") in str(raised.value) and "VEXA_LIBRARY" in str(raised.value)
    # Where it looks without a name: an explicit VEXA_LIBRARY alone, else beside the package,
    # the build tree, the system's search.
    monkeypatch.setenv("VEXA_LIBRARY", str(missing))
    assert vexa.candidates() == [str(missing)]
    monkeypatch.delenv("VEXA_LIBRARY")
    places = vexa.candidates()
    package = os.path.dirname(vexa.__file__)
    assert os.path.dirname(places[0]) == package and places[-1] == os.path.basename(places[0])
    assert any(os.sep + "build" + os.sep in p for p in places[1:-1])


def test_conditions_warn_and_never_raise(card, scanner):
    card.set_cal_value(800)
    samples = np.zeros(4, vexa.RAW_SAMPLE)
    samples["status"] = [0, 0xFE, 0, 0]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no warning: bit 0 alone is the warning bit
        card.process_samples(samples)
    samples["status"][2] = 1
    with pytest.warns(vexa.SampleWarning):
        out = card.process_samples(samples)
    assert list(out["status"]) == [0, 0xFE, 1, 0]

    scanner.set_overflow(True)
    scanner.queue_samples(samples)
    with pytest.warns(vexa.OverflowWarning):
        got = card.get_buffered_samples(4)
    assert got.tobytes() == samples.tobytes()
    with warnings.catch_warnings():
        warnings.simplefilter("error", vexa.OverflowWarning)
        with pytest.raises(vexa.OverflowWarning):
            card.get_buffered_samples(0)


def test_serial_time_outs_raise(scanner):
    """The simulated sensor replies nothing: every waiting reader gives up, on the virtual clock."""
    with vexa.Port(1) as port:
        assert port.read(8) == b""
        start = scanner.elapsed_ms()
        for name, read in [("VexaBinaryReadBytes", lambda: port.read_bytes(4, timeout_ms=100)),
                           ("VexaAsciiReadLine", lambda: port.read_line(timeout_ms=100)),
                           ("VexaReadPort", lambda: port.read(4, wait=True)),
                           ("VexaAsciiRead", lambda: port.ascii_read(4))]:
            with pytest.raises(vexa.VexaTimeoutError) as raised:
                read()
            assert (raised.value.function, raised.value.result) == (name, c.VEXA_READ_TIMEOUT)
        assert scanner.elapsed_ms() - start >= 2 * 110 + 2 * 6000


def _pe_image(path, machine: int):
    """A file with the headers of a Windows DLL for ``machine`` (nothing that could be loaded)."""
    dos = bytearray(64)
    dos[:2] = b"MZ"
    dos[60:64] = (64).to_bytes(4, "little")
    path.write_bytes(bytes(dos) + b"PE\0\0" + machine.to_bytes(2, "little") + bytes(32))
    return path


@pytest.mark.parametrize("pointer_bytes, machine, found, needed", [
    (8, 0x014C, "x86", "x64"), (4, 0x8664, "x64", "x86"), (8, 0xAA64, "ARM64", "x64"),
], ids=["64-bit Python, x86 DLL", "32-bit Python, x64 DLL", "64-bit Python, ARM64 DLL"])
def test_a_dll_of_the_other_architecture_is_passed_over_and_named(tmp_path, monkeypatch, pointer_bytes, machine,
                                                                   found, needed):
    from vexa import _library
    dll = _pe_image(tmp_path / "vexa.dll", machine)
    assert _library.dll_architecture(dll) == found
    monkeypatch.setattr(_library, "_POINTER_BYTES", pointer_bytes)
    monkeypatch.setattr(sys, "platform", "win32")
    with pytest.raises(vexa.LibraryNotFoundError) as raised:
        vexa.load_library(dll)
    assert f"built for {found}: this {pointer_bytes * 8}-bit Python needs the {needed} vexa.dll" in str(raised.value)


def test_only_pe_images_have_an_architecture(tmp_path):
    from vexa import _library
    (tmp_path / "text").write_bytes(b"MZ but nothing more")
    assert _library.dll_architecture(tmp_path / "text") is None
    assert _library.dll_architecture(tmp_path / "missing") is None
    assert _library.dll_architecture(_pe_image(tmp_path / "other.dll", 0x01C4)) == "machine 0x01C4"


# (the configuration's bytes, words of the simulator's line)
REFUSED_CONFIGS = [
    ('{"x":' + "[" * 100000 + "]" * 100000 + "}", "x holds objects and lists nested deeper than 64"),
    ('{"virtual_clok": true}', "unknown key virtual_clok"),
    ('{"firmware_word": 2}', "firmware_word is out of range (0 to 1)"),
]


@pytest.mark.parametrize("text, words", REFUSED_CONFIGS, ids=["nested 100000 deep", "a typo", "firmware word 2"])
def test_a_refused_configuration_is_an_error_the_program_sees(library, tmp_path, text, words):
    """A program on a configuration the simulator refuses neither crashes at load nor runs on the
    defaults: the simulator's line names the file and the key, and opening a card fails."""
    config = tmp_path / "config.json"
    config.write_text(text)
    program = ("import vexa\n"
               "try:\n"
               "    vexa.Card(0)\n"
               "except vexa.VexaError as e:\n"
               "    print('refused by', e.function)\n")
    env = {**os.environ, "VEXA_SIM_CONFIG": str(config), "PYTHONPATH": str(SOURCE_ROOT / "python"),
           "VEXA_LIBRARY": str(library.path)}
    ran = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr  # no crash
    assert ran.stdout == "refused by VexaOpen\n", ran.stdout + ran.stderr
    assert f"vexa simulator: VEXA_SIM_CONFIG '{config}': {words}" in ran.stderr, ran.stderr
