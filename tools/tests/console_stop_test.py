#!/usr/bin/env python3
"""vexa-scan.exe stopped by its console's Ctrl-C under Wine, during the acquisition.

Wine turns a SIGINT to a console program into the console's Ctrl-C event, which the program's
console handler takes into its one stop path: sampling, laser and motors off, then the outputs
written as complete files, exit status 130. The scan runs on the simulated card (the simulator
DLL in the card DLL's place) on its virtual clock; the signal comes once the CSV's temporary file
has grown, long before the samples asked for are in. Checked: the status, the tool's report that
everything is off, the summary marked interrupted, and every output whole (the CSV a row per
sample, the PLY's vertex count, the SVG's end, the raw recording's size, the summary's JSON).

    console_stop_test.py --wine wine --scan build-win-swap/vexa-scan.exe --lookup data/qv7200-sim.lut \\
        --work build-win-swap/console-stop

Standard library only. Exit status 0 passed, 1 failed.
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import threading
import time

from scan_files import count_in, header_and_body, run

SAMPLES = 500_000_000


def temporary_size(work, name):
    """The size of the target's temporary file (NAME.XXXXXX.part) while it is written, else 0."""
    for path in work.glob(f"{name}.*.part"):
        try:
            return path.stat().st_size
        except FileNotFoundError:
            pass
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--wine", default="wine")
    ap.add_argument("--scan", required=True, type=pathlib.Path)
    ap.add_argument("--lookup", required=True, type=pathlib.Path)
    ap.add_argument("--work", required=True, type=pathlib.Path)
    args = ap.parse_args()
    work = args.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    (work / "scan.csv").write_text("earlier\n")
    command = [args.wine, str(args.scan.resolve()), "--samples", str(SAMPLES), "--lookup", str(args.lookup.resolve()),
               "--out", "scan", "--raw", "scan.raw", "--summary-json", "summary.json"]
    env = dict(os.environ, VEXA_SIM_VIRTUAL_CLOCK="1")
    with subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as p:
        err = []
        reader = threading.Thread(target=lambda: err.extend(p.stderr), daemon=True)
        reader.start()
        try:
            deadline = time.monotonic() + 120
            while temporary_size(work, "scan.csv") < 200_000:
                assert p.poll() is None, f"vexa-scan ended before the signal: {p.returncode} {''.join(err)}"
                assert time.monotonic() < deadline, f"the CSV did not grow within 120 s: {''.join(err)}"
                time.sleep(0.02)
            p.send_signal(signal.SIGINT)
            out = p.stdout.read()
            status = p.wait(60)
        finally:
            if p.poll() is None:
                p.kill()
        reader.join(5)
    err = "".join(err)
    assert status == 130, f"exit status {status} after Ctrl-C, not 130: {err}"
    assert "interrupted: sampling, laser and motors are off" in err, err
    m = re.search(r"summary \(interrupted\):\s+samples +(\d+)", out)
    assert m, f"no interrupted summary:\n{out}"
    samples = int(m.group(1))
    assert 0 < samples < SAMPLES, samples
    assert "wrote scan.csv (replaced the earlier file)" in out, out

    # CSV: the header and one whole row per sample.
    rows = (work / "scan.csv").read_bytes().decode("ascii").split("\n")
    assert rows[-1] == "", "the CSV does not end with a line end"
    assert rows[0].startswith("index,angle1_rad,"), rows[0]
    whole = re.compile(r"[0-9]+(,-?[0-9.]+){4}(,[0-9]+){4},[0-9]+\.[0-9]{6}(,,,|(,-?[0-9]+\.[0-9]{3}){3})")
    body = rows[1:-1]
    assert len(body) == samples, f"{len(body)} rows for {samples} samples"
    bad = next((r for r in body if not whole.fullmatch(r)), None)
    assert bad is None, f"a broken row: {bad!r}"
    # PLY: the vertex count matches the records; SVG whole; raw: header and whole records.
    header, vertices = header_and_body(work / "scan.ply", b"end_header\n")
    count = count_in(header, "element vertex")
    assert 0 < count <= samples and len(vertices) == 13 * count, (count, len(vertices))
    assert (work / "scan.svg").read_bytes().endswith(b"</svg>\n"), "the SVG is not whole"
    assert (work / "scan.raw").stat().st_size == 64 + 16 * samples, "the raw recording is not whole"
    summary = json.loads((work / "summary.json").read_text())
    assert summary["samples"] == samples, summary
    assert summary["interrupted_by"] == "SIGINT" and summary["exit_status"] == 130, summary
    assert not list(work.glob("*.part")), "temporary files left"
    print(f"stopped by Ctrl-C after {samples} samples: exit status 130, everything off, every output whole")
    return 0


if __name__ == "__main__":
    run(main)
