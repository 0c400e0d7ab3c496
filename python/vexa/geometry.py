"""Where a converted sample lies: the beam's direction from the two encoder angles, and the
points of the valid samples in metres, in the frame of vexa-scan's point clouds (PLY, PCD): x
ahead, y left, z up, from the sensor. ``angle1`` turns the beam about the z axis (pan, from x
towards y), ``angle2`` raises it above the x-y plane (tilt). The arithmetic is the one vexa-scan
does, step for step, so the points agree with its files to the last bits of their float32s."""

from __future__ import annotations

import numpy as np

from .errors import ArgumentError

_FIELDS = ("angle1", "angle2", "range", "invalid")


def directions(angle1, angle2) -> np.ndarray:
    """Unit beam directions, an ``(N, 3)`` float64 array (x ahead, y left, z up), from the encoder
    angles in radians: (cos a2 cos a1, cos a2 sin a1, sin a2)."""
    a1, a2 = np.asarray(angle1, np.float64), np.asarray(angle2, np.float64)
    c2 = np.cos(a2)
    return np.stack([c2 * np.cos(a1), c2 * np.sin(a1), np.sin(a2)], axis=-1)


def valid(samples) -> np.ndarray:
    """The mask of the samples that carry a point: not invalid, and a finite range above 0."""
    _check(samples)
    # A finite range above 0 is one above 0 and below infinity (NaN is neither).
    r = samples["range"]
    keep = np.greater(r, 0.0)
    below = np.less(r, np.inf)
    np.logical_and(keep, below, out=keep)
    np.equal(samples["invalid"], 0, out=below)
    return np.logical_and(keep, below, out=keep)


def points(samples) -> np.ndarray:
    """The points of the valid samples of a converted array (``PROCESSED_SAMPLE``, as
    ``Card.process_samples`` or ``Recording.convert`` gives it), in their order, as an ``(N, 3)``
    float64 array in metres: range (millimetres, as the lookup file gives it) times the beam's
    direction, divided by 1000. A sample is valid as ``valid`` says; the others are left out."""
    keep = valid(samples)
    a1, a2, r = samples["angle1"][keep], samples["angle2"][keep], samples["range"][keep]
    # The arithmetic of directions() and then r * d / 1000, written in place column by column:
    # x = r * (cos a2 * cos a1) / 1000, y = r * (cos a2 * sin a1) / 1000, z = r * sin a2 / 1000.
    out = np.empty((len(r), 3))
    c2 = np.cos(a2)
    x, y, z = out[:, 0], out[:, 1], out[:, 2]
    for column, angle, turn in ((x, a1, np.cos), (y, a1, np.sin), (z, a2, np.sin)):
        turn(angle, out=column)
        if column is not z:
            np.multiply(c2, column, out=column)
        np.multiply(r, column, out=column)
        np.divide(column, 1000.0, out=column)
    return out


def _check(samples) -> None:
    names = getattr(getattr(samples, "dtype", None), "names", None) or ()
    missing = [f for f in _FIELDS if f not in names]
    if not isinstance(samples, np.ndarray) or missing:
        raise ArgumentError(None, None, f"points are made of converted samples (an array of PROCESSED_SAMPLE, as "
                                        f"process_samples gives it); this {type(samples).__name__} lacks "
                                        f"{', '.join(missing) or 'them'}")
