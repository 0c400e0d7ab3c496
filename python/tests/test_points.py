"""The points of converted samples: the beam's direction from the two angles, worked out by
hand, and the very points of vexa-scan's PLY file for the same scan."""

from __future__ import annotations

import csv
import math
import warnings
from pathlib import Path

import numpy as np
import pytest

import vexa
from conftest import LOOKUP

S30, C30 = 0.5, math.sqrt(3) / 2


def _beams(kind: str) -> list[list[str]]:
    """The lines of one kind of tests/data/beams.txt, the table vexa-scan's geometry and the
    simulated scanner are tested on too (its head says how to read it)."""
    table = Path(__file__).resolve().parents[2] / "tests" / "data" / "beams.txt"
    lines = [[f.strip() for f in line.split("|")] for line in table.read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    return [f[1:] for f in lines if f[0] == kind]


# (angle1, angle2) in radians and the direction (x ahead, y left, z up), worked out by hand.
DIRECTIONS = [(tuple(map(float, a.split())), tuple(map(float, d.split()))) for a, d, _ in _beams("direction")]
# (range in millimetres, invalid flag) and whether the sample carries a point.
SAMPLES = [(tuple(map(float, v.split())), point == "1") for v, point, _ in _beams("sample")]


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


def test_the_shared_tables_are_read():
    assert len(DIRECTIONS) >= 8 and len(SAMPLES) >= 7


def test_valid_is_the_shared_tables_rule():
    samples = _converted([(0.3, 0.1)] * len(SAMPLES), [r for (r, _), _ in SAMPLES],
                         invalid=[int(flag) for (_, flag), _ in SAMPLES])
    assert vexa.geometry.valid(samples).tolist() == [point for _, point in SAMPLES]
    assert len(vexa.points(samples)) == sum(point for _, point in SAMPLES)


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
