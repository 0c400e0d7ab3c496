#!/usr/bin/env python3
"""The points of one scan are the same in every output.

A 20,000-sample scan of the simulated room written as CSV, PLY and PCD (and a raw recording):
the CSV's rows with a point (x_mm given), the PLY's vertices, the PCD's points and the points the
Python package makes of the raw recording (vexa.points(vexa.read_recording(raw).convert(lookup)))
are the same points in the same order (count and values); Open3D reads the PCD; each point's
distance from the sensor is the CSV's range within 1 mm; time_s is the sample period times the
index, so it never decreases; the rows without a point are the invalid samples and those of
range 0.

    points_test.py --scan VEXA_SCAN --lookup LUT --work DIR [--library LIBVEXA]

--library names the shared library (with the simulated card) the Python package converts the
recording on; without it the recording's points are not compared. Needs numpy and Open3D
(Debian: python3-numpy, python3-open3d). Exit status 0 passed, 1 failed, 77 skipped (Open3D
missing, outside CI).
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys

from scan_files import count_in, header_and_body, run

SKIPPED = 77


def require_modules():
    try:
        import numpy  # noqa: F401
        import open3d  # noqa: F401
    except ImportError as e:
        if os.environ.get("CI"):
            print(f"FAILED: {e}: CI must read the PCD with Open3D (apt-get install python3-open3d)")
            sys.exit(1)
        print(f"skipped: {e} (apt-get install python3-open3d)")
        sys.exit(SKIPPED)


def read_csv(path):
    """The CSV as columns: a dict of name -> float64 array, empty fields NaN."""
    import numpy as np

    with open(path, encoding="ascii") as f:
        names = f.readline().strip().split(",")
        rows = [line.rstrip("\n").split(",") for line in f]
    table = np.array([[float(v) if v else np.nan for v in row] for row in rows])
    return {name: table[:, i] for i, name in enumerate(names)}


def read_ply(path):
    import numpy as np

    header, body = header_and_body(path, b"end_header\n")
    n = count_in(header, "element vertex")
    v = np.frombuffer(body, dtype=[("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("signal", "u1")], count=n)
    assert len(body) == n * 13, f"PLY: {len(body)} bytes after the header for {n} vertices"
    return v


def read_pcd(path):
    import numpy as np

    header, body = header_and_body(path, b"DATA binary\n")
    assert "VERSION 0.7" in header and "FIELDS x y z intensity" in header and "TYPE F F F F" in header, header
    n = count_in(header, "POINTS")
    assert count_in(header, "WIDTH") == n and count_in(header, "HEIGHT") == 1, header
    assert len(body) == n * 16, f"PCD: {len(body)} bytes after the header for {n} points"
    return np.frombuffer(body, dtype=[("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("intensity", "<f4")], count=n)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scan", required=True)
    parser.add_argument("--lookup", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--library")
    args = parser.parse_args()
    require_modules()
    import numpy as np
    import open3d as o3d

    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    period_us = 100
    run = subprocess.run(
        [os.path.abspath(args.scan), "--samples", "20000", "--period", str(period_us),
         "--lookup", os.path.abspath(args.lookup),
         "--format", "csv,ply,pcd", "--raw", "scan.raw", "--out", "scan"],
        cwd=work, capture_output=True, text=True, timeout=120, env=dict(os.environ, VEXA_SIM_VIRTUAL_CLOCK="1"))
    assert run.returncode == 0, f"vexa-scan: exit {run.returncode}\n{run.stdout}\n{run.stderr}"

    csv = read_csv(work / "scan.csv")
    ply = read_ply(work / "scan.ply")
    pcd = read_pcd(work / "scan.pcd")
    cloud = o3d.io.read_point_cloud(str(work / "scan.pcd"))
    opened = np.asarray(cloud.points)
    # Open3D's tensor reader keeps the PCD's fields as they are: float32 positions and intensity.
    fields = o3d.t.io.read_point_cloud(str(work / "scan.pcd")).point
    opened_intensity = fields["intensity"].numpy().reshape(-1)

    n = len(csv["index"])
    assert n == 20000, f"{n} CSV rows"
    assert np.array_equal(csv["index"], np.arange(n))
    time_s = csv["time_s"]
    assert np.all(np.diff(time_s) >= 0), "time_s decreases"
    assert np.allclose(time_s, np.arange(n) * period_us * 1e-6, rtol=0, atol=5e-7), "time_s is not index x period"

    has_point = ~np.isnan(csv["x_mm"])
    assert np.array_equal(has_point, ~np.isnan(csv["y_mm"])) and np.array_equal(has_point, ~np.isnan(csv["z_mm"]))
    assert np.array_equal(has_point, (csv["invalid"] == 0) & (csv["range_mm"] > 0)), \
        "rows with a point are not the valid samples of a range above 0"
    xyz_mm = np.column_stack([csv["x_mm"], csv["y_mm"], csv["z_mm"]])[has_point]
    count = len(xyz_mm)
    assert 15000 <= count <= 20000, f"{count} points of 20000 samples"
    assert len(ply) == count and len(pcd) == count and len(opened) == count, \
        f"points: CSV {count}, PLY {len(ply)}, PCD {len(pcd)}, Open3D {len(opened)}"

    ply_xyz = np.column_stack([ply["x"], ply["y"], ply["z"]])
    pcd_xyz = np.column_stack([pcd["x"], pcd["y"], pcd["z"]])
    assert np.array_equal(ply_xyz, pcd_xyz), "the PLY's and the PCD's points differ"
    assert np.array_equal(opened, pcd_xyz.astype(np.float64)), "Open3D reads other points from the PCD"
    assert np.array_equal(pcd["intensity"], ply["signal"].astype(np.float32)), "PCD intensity is not the signal"
    assert np.array_equal(opened_intensity, pcd["intensity"]), "Open3D reads another intensity from the PCD"
    assert np.array_equal(ply["signal"], csv["signal"][has_point]), "the PLY's signal is not the CSV's"
    worst = np.max(np.abs(xyz_mm / 1000 - ply_xyz))
    assert worst < 2e-6, f"CSV and PLY points differ by up to {worst} m"
    distance = np.linalg.norm(xyz_mm, axis=1)
    off = np.max(np.abs(distance - csv["range_mm"][has_point]))
    assert off < 1.0, f"|(x, y, z)| differs from range_mm by up to {off} mm"
    recorded = "not compared (no --library)"
    if args.library:
        xyz = recording_points(work / "scan.raw", args.lookup, args.library)
        assert len(xyz) == count, f"vexa.points of the recording: {len(xyz)} points, the PLY {count}"
        worst = np.max(np.abs(xyz - ply_xyz))
        assert worst <= 1e-6, f"vexa.points of the recording and the PLY differ by up to {worst} m"
        recorded = f"those of vexa.points of the recording within {worst:.2g} m"
    print(f"passed: {count} points the same in CSV, PLY and PCD (Open3D {o3d.__version__}), {recorded}; "
          f"|(x, y, z)| within {off:.4f} mm of range_mm")
    return 0


def recording_points(raw, lookup, library):
    """vexa.points(vexa.read_recording(raw).convert(lookup)), with the Python package of this
    source tree on the shared library given."""
    import warnings

    os.environ["VEXA_LIBRARY"] = os.path.abspath(library)
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python"))
    import vexa

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.SampleWarning)  # the room's samples carry some
        return vexa.points(vexa.read_recording(raw).convert(lookup))


if __name__ == "__main__":
    run(main)
