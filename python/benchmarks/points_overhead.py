"""vexa.points against plain numpy doing the same arithmetic on the same array, for a million
converted samples of the simulated room: the mask of the valid samples, their three fields
taken out, and range times the beam's direction over 1000, written as one would without the
package. Both give the same bits (checked); the ratio is the median of the interleaved runs'
own ratios, the times medians in milliseconds.

    python3 python/benchmarks/points_overhead.py [--samples N] [--runs R]
"""

import statistics

import numpy as np

from room import arguments, once, room, vexa

o = arguments(__doc__)
with room(o.samples) as (card, raw):
    converted = card.process_samples(raw)


def plain(s: np.ndarray) -> np.ndarray:
    r = s["range"]
    keep = (s["invalid"] == 0) & np.isfinite(r) & (r > 0)
    a1, a2, r = s["angle1"][keep], s["angle2"][keep], r[keep]
    c2 = np.cos(a2)
    return np.stack([r * (c2 * np.cos(a1)), r * (c2 * np.sin(a1)), r * np.sin(a2)], axis=-1) / 1000.0


ours, theirs = vexa.points(converted), plain(converted)
assert ours.shape == theirs.shape and ours.tobytes() == theirs.tobytes(), "vexa.points differs from the arithmetic"
runs = {"points": [], "plain": []}
for _ in range(3):
    vexa.points(converted)
    plain(converted)
for _ in range(o.runs):
    runs["points"].append(once(vexa.points, converted))
    runs["plain"].append(once(plain, converted))
ratio = statistics.median(a / b for a, b in zip(runs["points"], runs["plain"]))
print(f"{o.samples} samples ({len(ours)} points), median of {o.runs} runs")
print(f"  plain numpy, the same arithmetic on the same array  {statistics.median(runs['plain']) * 1000:8.2f} ms")
print(f"  vexa.points                                         {statistics.median(runs['points']) * 1000:8.2f} ms  "
      f"({ratio:.2f} x plain numpy, the same bits)")
