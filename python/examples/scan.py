"""What vexa-scan does, from Python: scan the simulated room with the simulated scanner and save
the view from above as a PNG (and the converted samples as a .npy file).

    python3 python/examples/scan.py [--samples N] [--period US] [--virtual-clock] [--out PREFIX]
"""

import argparse
import sys
from pathlib import Path

import matplotlib
import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the package beside, if not installed
import vexa  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

args = argparse.ArgumentParser(description=__doc__.splitlines()[0])
args.add_argument("--samples", type=int, default=100_000)
args.add_argument("--period", type=int, default=100, help="sample period, us")
args.add_argument("--virtual-clock", action="store_true", help="the simulator's clock: no real waiting")
args.add_argument("--lookup", help="lookup file (default: the simulated sensor's, vexa.sim.lookup_file())")
args.add_argument("--out", default="scan")
o = args.parse_args()

vexa.sim.set_scene(vexa.sim.SCENE_ROOM)
vexa.sim.attach_sensor(1)  # the simulated sensor is COM1
vexa.sim.use_virtual_clock(o.virtual_clock)
with vexa.Port(1) as port, vexa.Card(0, port) as card:
    card.load_calibration_data(o.lookup or vexa.sim.lookup_file())
    card.set_sample_period(o.period)
    print(f"cal value {card.calibrate()}, card model {card.get_card_model()}")
    card.clear_encoder(3)
    for encoder in (1, 2):
        card.calibrate_encoder(encoder, 0, 2000)
    card.sampling_mode_init()
    card.laser_on()
    card.set_motor_power(1, 26)   # pan: a tenth of a revolution per second
    card.set_motor_power(2, 255)  # tilt: full speed
    card.sampling_enable()
    raw = np.zeros(o.samples, vexa.RAW_SAMPLE)
    got = 0
    while got < o.samples:
        got += len(card.get_buffered_samples(min(65536, o.samples - got), wait_for_all=True, out=raw[got:]))
    card.sampling_disable()
    card.set_motor_power(1, 0)
    card.set_motor_power(2, 0)
    card.laser_off()
    converted = card.process_samples(raw)

valid = converted[vexa.geometry.valid(converted)]
x, y, z = vexa.points(converted).T  # metres: x ahead, y left, z up, as in vexa-scan's PLY file
print(f"{len(converted)} samples, {len(valid)} valid ({100 * len(valid) / len(converted):.1f} %), "
      f"range {valid['range'].min():.0f} to {valid['range'].max():.0f} mm")

Path(o.out).parent.mkdir(parents=True, exist_ok=True)
np.save(o.out + ".npy", converted)
low, high = np.percentile(z, [2, 98])  # floor and ceiling, left out of the view from above
wall = (z > low + 0.1) & (z < high - 0.1)
fig, ax = plt.subplots(figsize=(6.4, 6), dpi=100, facecolor="white")
shown = ax.scatter(-y[wall], x[wall], c=z[wall], s=1.5, cmap="turbo", linewidths=0)
ax.plot(0, 0, "w+", markersize=12)
ax.set(aspect="equal", facecolor="#10141c", xlabel="right (m)", ylabel="ahead (m)",
       title="the simulated room from above, coloured by height")
fig.colorbar(shown, ax=ax, label="height above the sensor (m)", shrink=0.8)
fig.savefig(o.out + ".png", bbox_inches="tight")
print(f"wrote {o.out}.npy\nwrote {o.out}.png")
