#!/usr/bin/env python3
"""vexa-scan --continuous runs until a signal, with flat memory, and then writes what it kept.

Starts `vexa-scan --continuous`, reads its resident set size (VmRSS in /proc) once a second,
sends the signal after --seconds, and checks: the exit status is 0; the summary says it stopped
and names the signal; the outputs are in place and none is left under its temporary name; the
raw recording holds every sample the summary counts; the PLY and PCD files hold the same points,
at most the kept bound; and the RSS grew less than --rss-limit-mb between --rss-from and
--rss-to seconds after the start.

    continuous_test.py --scan VEXA_SCAN --lookup LUT --work DIR [--seconds 30] [--period 5]
        [--rss-from 8] [--rss-to 28] [--rss-limit-mb 20] [--signal INT] [--virtual-clock]

The full check is the default (30 s at 5 us: about six million samples), which ctest runs as
the entry vexa-scan-continuous-memory, labelled long (`ctest -LE long` leaves it out). The scan
names its card lock in a namespace of its own (VEXA_OBJECT_NAMESPACE with "_continuous" added),
so that it runs beside the tests that open the card. On a pass the raw recording and the CSV,
which grow with the run, are removed again (--keep keeps them). Standard library only; Linux (it
reads /proc). Exit status 0 passed, 1 failed.
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time

from scan_files import count_in, header_and_body, run

KEPT_POINTS = 1000000  # kContinuousCloudPoints


def rss_mb(pid):
    try:
        text = pathlib.Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    m = re.search(r"^VmRSS:\s+(\d+) kB", text, re.M)
    return int(m.group(1)) / 1024 if m else None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--scan", required=True)
    p.add_argument("--lookup", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--period", type=int, default=5)
    p.add_argument("--rss-from", type=float, default=8)
    p.add_argument("--rss-to", type=float, default=28)
    p.add_argument("--rss-limit-mb", type=float, default=20)
    p.add_argument("--signal", default="INT", choices=["INT", "TERM", "HUP"])
    p.add_argument("--format", default="ply,pcd,svg")
    p.add_argument("--virtual-clock", action="store_true")
    p.add_argument("--keep", action="store_true")
    a = p.parse_args()

    work = pathlib.Path(a.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    scan = str(pathlib.Path(a.scan).resolve())
    command = [scan, "--continuous", "--period", str(a.period), "--lookup", str(pathlib.Path(a.lookup).resolve()),
               "--format", a.format, "--out", "cont", "--raw", "cont.raw", "--summary-json", "summary.json"]
    with open(work / "stdout.txt", "w") as out, open(work / "stderr.txt", "w") as err:
        start = time.monotonic()
        # --virtual-clock: the simulated card's virtual clock, through the simulator's environment.
        env = dict(os.environ, VEXA_OBJECT_NAMESPACE=os.environ.get("VEXA_OBJECT_NAMESPACE", "vexa") + "_continuous",
                   VEXA_SIM_VIRTUAL_CLOCK="1" if a.virtual_clock else "0")
        child = subprocess.Popen(command, cwd=work, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        samples = []  # (seconds since the start, RSS in MB)
        try:
            while time.monotonic() - start < a.seconds and child.poll() is None:
                time.sleep(min(1.0, max(0.05, a.seconds - (time.monotonic() - start))))
                mb = rss_mb(child.pid)
                if mb is not None:
                    samples.append((time.monotonic() - start, mb))
            assert child.poll() is None, f"vexa-scan ended by itself with {child.returncode}"
            child.send_signal(getattr(signal, "SIG" + a.signal))
            status = child.wait(timeout=120)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    stderr = (work / "stderr.txt").read_text()
    stdout = (work / "stdout.txt").read_text()
    assert status == 0, f"exit status {status} after SIG{a.signal}\n{stdout}\n{stderr}"
    assert "summary (stopped):" in stdout and "stopped: sampling, laser and motors are off" in stderr, \
        f"no word of the stop\n{stdout}\n{stderr}"
    summary = json.loads((work / "summary.json").read_text())
    assert summary["mode"] == "continuous" and summary["exit_status"] == 0, summary
    assert summary["interrupted_by"] == "SIG" + a.signal, summary
    assert not list(work.glob("*.part")), f"temporary files left: {list(work.glob('*.part'))}"
    n = summary["samples"]
    raw = (work / "cont.raw").stat().st_size
    assert raw == 64 + 16 * n, f"raw recording of {raw} bytes for {n} samples"
    formats = a.format.split(",")
    if "ply" in formats and "pcd" in formats:
        ply_header, ply_body = header_and_body(work / "cont.ply", b"end_header\n")
        pcd_header, pcd_body = header_and_body(work / "cont.pcd", b"DATA binary\n")
        ply, pcd = count_in(ply_header, "element vertex"), count_in(pcd_header, "POINTS")
        assert ply == pcd and 0 < ply <= min(KEPT_POINTS, summary["valid"]), \
            f"PLY {ply} and PCD {pcd} points of {summary['valid']} valid samples"
        assert len(ply_body) == 13 * ply and len(pcd_body) == 16 * pcd, "point clouds of another length"

    def at(t):
        return min(samples, key=lambda s: abs(s[0] - t))

    t0, m0 = at(a.rss_from)
    t1, m1 = at(a.rss_to)
    growth = m1 - m0
    peak = max(m for _, m in samples)
    print("RSS (s: MB): " + ", ".join(f"{t:.0f}: {m:.1f}" for t, m in samples))
    print(f"{n} samples in a run of {summary['elapsed_s']:.1f} s (set-up included); "
          f"RSS {m0:.1f} MB at {t0:.1f} s, {m1:.1f} MB at {t1:.1f} s (growth {growth:.1f} MB), peak {peak:.1f} MB")
    assert growth < a.rss_limit_mb, f"RSS grew {growth:.1f} MB from {t0:.1f} s to {t1:.1f} s"
    if not a.keep:
        for name in ("cont.raw", "cont.csv"):
            (work / name).unlink(missing_ok=True)
    print("passed")
    return 0


if __name__ == "__main__":
    run(main)
