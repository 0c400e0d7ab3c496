"""The whole road from Python (port, card, lookup file, sample period, calibration, acquisition,
conversion) gives the very records the C API gives on the same input: a C program takes the same
calls in the same order on the simulated scanner with the virtual clock, in a process of its own."""

from __future__ import annotations

import subprocess
import warnings

import numpy as np
import pytest

import vexa
from conftest import LOOKUP, SOURCE_ROOT

SAMPLES, CHUNK = 20000, 4096


@pytest.fixture(scope="module")
def c_road(cc, tmp_path_factory):
    """The records of the C road: (raw, processed, cal value, VexaProcessSamples' result)."""
    exe = cc.build(SOURCE_ROOT / "python" / "tests" / "c" / "road.c", "road")
    work = tmp_path_factory.mktemp("road")
    out = subprocess.run([exe, LOOKUP, str(SAMPLES), str(CHUNK), work / "raw.bin", work / "processed.bin"],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    words = out.stdout.split()
    raw = np.fromfile(work / "raw.bin", dtype=vexa.RAW_SAMPLE)
    processed = np.fromfile(work / "processed.bin", dtype=vexa.PROCESSED_SAMPLE)
    return raw, processed, int(words[1]), int(words[3])


def python_road(sim):
    """The C program's road, through the package."""
    sim.set_scene(sim.SCENE_ROOM, 3000.0)
    sim.use_virtual_clock()
    sim.attach_sensor(1)
    with vexa.Port(1, 9600) as port, vexa.Card(0, port) as card:
        card.load_calibration_data(LOOKUP)
        card.set_sample_period(100, f_value=650, port=port)
        cal = card.calibrate()
        card.clear_encoder(3, 1)
        card.calibrate_encoder(1, 0, 2000)
        card.calibrate_encoder(2, 0, 2000)
        card.sampling_mode_init()
        card.laser_on()
        card.set_motor_power(1, 26)
        card.set_motor_power(2, 255)
        card.sampling_enable()
        raw = np.zeros(SAMPLES, vexa.RAW_SAMPLE)
        got = 0
        while got < SAMPLES:
            got += len(card.get_buffered_samples(min(CHUNK, SAMPLES - got), wait_for_all=True, out=raw[got:]))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            processed = card.process_samples(raw)
        card.sampling_disable()
        card.set_motor_power(1, 0)
        card.set_motor_power(2, 0)
        card.laser_off()
    return raw, processed, cal, caught


def test_python_road_gives_the_c_records(sim, c_road):
    c_raw, c_processed, c_cal, c_result = c_road
    raw, processed, cal, caught = python_road(sim)
    assert cal == c_cal == 800
    assert raw.tobytes() == c_raw.tobytes(), "the raw samples differ from the C road's"
    assert processed.tobytes() == c_processed.tobytes(), "the converted samples differ from the C road's"
    # The room's returns: most valid, ranges within it, and the warning result as a warning.
    assert 0.99 < 1 - processed["invalid"].mean() <= 1
    valid = processed[processed["invalid"] == 0]
    assert 100 < valid["range"].min() and valid["range"].max() < 12000
    assert c_result == 2 and [type(w.message) for w in caught] == [vexa.SampleWarning]


def test_conversion_of_the_c_samples_gives_the_c_records(sim, c_road):
    """The conversion alone, on the C road's raw samples, as bytes, as a memoryview and as an
    array, into a new array and into one given."""
    c_raw, c_processed, c_cal, _ = c_road
    sim.attach_sensor(1)
    with vexa.Port(1) as port, vexa.Card(0, port) as card, warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.SampleWarning)
        card.load_calibration_data(LOOKUP)
        card.set_sample_period(100)
        card.set_cal_value(c_cal)
        for encoder in (1, 2):
            card.calibrate_encoder(encoder, 0, 2000)
        out = np.zeros(len(c_raw) + 5, vexa.PROCESSED_SAMPLE)
        for given in (c_raw, c_raw.tobytes(), memoryview(c_raw.tobytes())):
            assert card.process_samples(given).tobytes() == c_processed.tobytes()
        view = card.process_samples(c_raw, out=out)
        assert view.base is out and view.tobytes() == c_processed.tobytes()
        # Every other record, from a strided view: copied, converted the same.
        assert card.process_samples(c_raw[::2]).tobytes() == c_processed[::2].tobytes()
