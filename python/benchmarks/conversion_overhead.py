"""What the Python layer adds to the conversion's C call, for a million samples of the simulated
room: Card.process_samples (into a new array, and into one given) against VexaProcessSamples
called bare through ctypes on the same arrays, each as a ratio. The package's own work: the
pieces it converts in and the bytes the library leaves as they were (reserved, and the
uncorrected range of invalid samples), which it writes. Both new arrays are np.empty (a
zeroed one, np.zeros, costs page faults beyond the conversion's own). Medians of interleaved
runs, in milliseconds.

    python3 python/benchmarks/conversion_overhead.py [--samples N] [--runs R]
"""

import statistics

import numpy as np

from room import arguments, once, room, vexa

o = arguments(__doc__)
with room(o.samples) as (card, raw):
    out = np.zeros(o.samples, vexa.PROCESSED_SAMPLE)
    bare = card.library.VexaProcessSamples
    index, raw_at, out_at = card.index, raw.ctypes.data, out.ctypes.data

    def bare_into_new():
        fresh = np.empty(o.samples, vexa.PROCESSED_SAMPLE)  # held until the call has returned
        bare(index, raw_at, fresh.ctypes.data, o.samples)
        return fresh

    # The three are taken in turn, run after run, so that a change of the machine's load or clock
    # falls on all of them alike.
    for _ in range(3):  # warm the caches and the pages of both arrays
        bare(index, raw_at, out_at, o.samples)
    runs = {"c": [], "given": [], "new": [], "c_new": []}
    for _ in range(o.runs):
        runs["c"].append(once(lambda: bare(index, raw_at, out_at, o.samples)))
        runs["given"].append(once(lambda: card.process_samples(raw, out=out)))
        runs["new"].append(once(lambda: card.process_samples(raw)))
        runs["c_new"].append(once(bare_into_new))
    c_call, given, new, c_new = (statistics.median(runs[k]) * 1000 for k in ("c", "given", "new", "c_new"))
    # Each ratio is the median of the runs' own ratios: a run's pair shares the machine's state.
    given_ratio = statistics.median(g / c for g, c in zip(runs["given"], runs["c"]))
    new_ratio = statistics.median(g / c for g, c in zip(runs["new"], runs["c_new"]))

print(f"{o.samples} samples, median of {o.runs} runs")
print(f"  VexaProcessSamples through ctypes, into an array given  {c_call:8.2f} ms")
print(f"  Card.process_samples(raw, out=out)                      {given:8.2f} ms  "
      f"({given_ratio:.2f} x the bare call)")
print(f"  VexaProcessSamples through ctypes, into a new np.empty   {c_new:8.2f} ms")
print(f"  Card.process_samples(raw), a new array                  {new:8.2f} ms  "
      f"({new_ratio:.2f} x the bare call)")
