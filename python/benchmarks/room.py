"""What the benchmarks share: their arguments, the timing of one call, and a million samples of
the simulated room taken on the virtual clock by an open card."""

import argparse
import contextlib
import sys
import time
import warnings
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import vexa  # noqa: E402

LOOKUP = Path(__file__).resolve().parents[2] / "data" / "qv7200-sim.lut"


def arguments(doc: str) -> argparse.Namespace:
    """--samples N (default a million) and --runs R (default 41), the script's docstring as help."""
    args = argparse.ArgumentParser(description=doc.splitlines()[0])
    args.add_argument("--samples", type=int, default=1_000_000)
    args.add_argument("--runs", type=int, default=41)
    return args.parse_args()


def once(f, *args) -> float:
    """The seconds one call of f(*args) takes."""
    start = time.perf_counter()
    f(*args)
    return time.perf_counter() - start


@contextlib.contextmanager
def room(samples: int):
    """(card, raw): the card open on the simulated room's sensor, and `samples` raw samples it
    took at 20 us with both motors turning; the card is closed when the block ends."""
    warnings.simplefilter("ignore", vexa.SampleWarning)
    vexa.sim.set_scene(vexa.sim.SCENE_ROOM)
    vexa.sim.attach_sensor(1)
    vexa.sim.use_virtual_clock()
    with vexa.Port(1) as port, vexa.Card(0, port) as card:
        card.load_calibration_data(LOOKUP)
        card.set_sample_period(20)
        card.calibrate()
        card.sampling_mode_init()
        card.laser_on()
        card.set_motor_power(1, 26)
        card.set_motor_power(2, 255)
        card.sampling_enable()
        raw = np.zeros(samples, vexa.RAW_SAMPLE)
        got = 0
        while got < samples:
            got += len(card.get_buffered_samples(min(65536, samples - got), wait_for_all=True, out=raw[got:]))
        card.sampling_disable()
        yield card, raw
