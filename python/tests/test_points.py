"""The points of converted samples: the beam's direction from the two angles, worked out by
hand, and the very points of vexa-scan's PLY file for the same scan."""

from __future__ import annotations

import csv
import math
import warnings

import numpy as np
import pytest

import vexa
from conftest import LOOKUP

S30, C30, R2 = 0.5, math.sqrt(3) / 2, math.sqrt(0.5)


# (angle1, angle2) in radians and the direction (x ahead, y left, z up) worked out by hand.
DIRECTIONS = [
    ((0.0, 0.0), (1.0, 0.0, 0.0)),                      # straight ahead
    ((math.pi / 2, 0.0), (0.0, 1.0, 0.0)),              # panned a quarter turn: to the left
    ((math.pi, 0.0), (-1.0, 0.0, 0.0)),                 # behind
    ((-math.pi / 2, 0.0), (0.0, -1.0, 0.0)),            # to the right
    ((0.0, math.pi / 2), (0.0, 0.0, 1.0)),              # tilted up
    ((0.0, -math.pi / 6), (C30, 0.0, -S30)),            # 30 degrees down
    ((math.pi / 4, math.pi / 6), (C30 * R2, C30 * R2, S30)),
    ((2 * math.pi + math.pi / 2, 0.0), (0.0, 1.0, 0.0)),  # angles are not reduced: a turn more
]


def _converted(angles, ranges, invalid=None) -> np.ndarray:
    s = np.zeros(len(angles), vexa.PROCESSED_SAMPLE)
    s["angle1"], s["angle2"] = np.array(angles).T
    s["range"] = ranges
    s["invalid"] = invalid if invalid is not None else 0
    return s


def test_points_lie_along_the_hand_worked_directions():
    angles = [a for a, _ in DIRECTIONS]
    expected = np.array([d for _, d in DIRECTIONS])
    assert vexa.geometry.directions(*np.array(angles).T) == pytest.approx(expected, abs=1e-15)
    ranges = np.linspace(500.0, 4000.0, len(angles))  # millimetres
    p = vexa.points(_converted(angles, ranges))
    assert p.shape == (len(angles), 3) and p.dtype == np.float64
    assert p == pytest.approx(expected * ranges[:, None] / 1000, abs=1e-12)


def test_points_leave_out_the_samples_without_a_point():
    angles = [a for a, _ in DIRECTIONS[:6]]
    samples = _converted(angles, [1000.0, 0.0, 2000.0, np.nan, -5.0, 3000.0], invalid=[0, 0, 1, 0, 0, 0])
    assert vexa.points(samples) == pytest.approx(np.array([[1.0, 0, 0], [3 * C30, 0, -3 * S30]]), abs=1e-12)
    assert vexa.points(samples[:0]).shape == (0, 3)
    for wrong in (np.zeros(3, vexa.RAW_SAMPLE), [1.0, 2.0]):
        with pytest.raises(vexa.ArgumentError, match="PROCESSED_SAMPLE"):
            vexa.points(wrong)


def _ply_points(path) -> np.ndarray:
    data = path.read_bytes()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode()
    count = int(header.split("element vertex ")[1].split()[0])
    assert "property float x\nproperty float y\nproperty float z\nproperty uchar signal\n" in header
    vertices = np.frombuffer(data[end:], dtype=np.dtype([("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("s", "u1")]))
    assert len(vertices) == count
    return np.stack([vertices["x"], vertices["y"], vertices["z"]], axis=1).astype(np.float64)


def _pcd_points(path) -> np.ndarray:
    data = path.read_bytes()
    end = data.index(b"DATA binary\n") + len(b"DATA binary\n")
    header = dict(line.split(" ", 1) for line in data[:end].decode().splitlines() if not line.startswith("#"))
    assert (header["FIELDS"], header["SIZE"], header["TYPE"]) == ("x y z intensity", "4 4 4 4", "F F F F")
    vertices = np.frombuffer(data[end:], dtype="<f4").reshape(-1, 4)
    assert len(vertices) == int(header["POINTS"])
    return vertices[:, :3].astype(np.float64)


def _csv_points(path) -> np.ndarray:
    with open(path, newline="") as f:
        rows = [r for r in csv.DictReader(f) if r["x_mm"]]
    return np.array([[float(r[k]) for k in ("x_mm", "y_mm", "z_mm")] for r in rows]) / 1000


def test_points_of_a_recording_are_the_ply_files_points(sim, tool_scan):
    """The tool's scan: its raw recording converted again, as points, is its PLY file's cloud,
    point for point within 1e-6 m (the PLY's float32s), and the PCD's and the CSV's rows with a
    point."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.SampleWarning)
        converted = vexa.read_recording(tool_scan["raw"]).convert(LOOKUP)
    ply = _ply_points(tool_scan["ply"])
    p = vexa.points(converted)
    assert len(p) == len(ply) > 0.9 * len(converted)
    assert np.abs(p - ply).max() <= 1e-6
    assert np.array_equal(_pcd_points(tool_scan["pcd"]), ply)
    rows = _csv_points(tool_scan["csv"])
    assert len(rows) == len(p) and np.abs(p - rows).max() <= 0.5e-6 * 1.0001  # the CSV's 3 decimals of mm
    # The range is the point's distance from the sensor.
    valid = converted[vexa.geometry.valid(converted)]
    assert np.linalg.norm(p, axis=1) * 1000 == pytest.approx(valid["range"], rel=1e-12)
