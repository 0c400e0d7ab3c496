"""vexa.points against plain numpy doing the same arithmetic on the same array, for a million
converted samples of the simulated room: the mask of the valid samples, their three fields
taken out, and range times the beam's direction over 1000, written as one would without the
package. Both give the same bits (checked); the ratio is the median of the interleaved runs'
own ratios, the times medians in milliseconds.

    python3 python/benchmarks/points_overhead.py [--samples N] [--runs R]
"""

import argparse
import statistics
import sys
import time
import warnings
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import vexa  # noqa: E402

args = argparse.ArgumentParser(description=__doc__.splitlines()[0])
args.add_argument("--samples", type=int, default=1_000_000)
args.add_argument("--runs", type=int, default=41)
o = args.parse_args()
warnings.simplefilter("ignore", vexa.SampleWarning)

vexa.sim.set_scene(vexa.sim.SCENE_ROOM)
vexa.sim.attach_sensor(1)
vexa.sim.use_virtual_clock()
with vexa.Port(1) as port, vexa.Card(0, port) as card:
    card.load_calibration_data(Path(__file__).resolve().parents[2] / "data" / "qv7200-sim.lut")
    card.set_sample_period(20)
    card.calibrate()
    card.sampling_mode_init()
    card.laser_on()
    card.set_motor_power(1, 26)
    card.set_motor_power(2, 255)
    card.sampling_enable()
    raw = np.zeros(o.samples, vexa.RAW_SAMPLE)
    got = 0
    while got < o.samples:
        got += len(card.get_buffered_samples(min(65536, o.samples - got), wait_for_all=True, out=raw[got:]))
    card.sampling_disable()
    converted = card.process_samples(raw)


def plain(s: np.ndarray) -> np.ndarray:
    r = s["range"]
    keep = (s["invalid"] == 0) & np.isfinite(r) & (r > 0)
    a1, a2, r = s["angle1"][keep], s["angle2"][keep], r[keep]
    c2 = np.cos(a2)
    return np.stack([r * (c2 * np.cos(a1)), r * (c2 * np.sin(a1)), r * np.sin(a2)], axis=-1) / 1000.0


def once(f) -> float:
    start = time.perf_counter()
    f(converted)
    return time.perf_counter() - start


ours, theirs = vexa.points(converted), plain(converted)
assert ours.shape == theirs.shape and ours.tobytes() == theirs.tobytes(), "vexa.points differs from the arithmetic"
runs = {"points": [], "plain": []}
for _ in range(3):
    vexa.points(converted)
    plain(converted)
for _ in range(o.runs):
    runs["points"].append(once(vexa.points))
    runs["plain"].append(once(plain))
ratio = statistics.median(a / b for a, b in zip(runs["points"], runs["plain"]))
print(f"{o.samples} samples ({len(ours)} points), median of {o.runs} runs")
print(f"  plain numpy, the same arithmetic on the same array  {statistics.median(runs['plain']) * 1000:8.2f} ms")
print(f"  vexa.points                                         {statistics.median(runs['points']) * 1000:8.2f} ms  "
      f"({ratio:.2f} x plain numpy, the same bits)")
