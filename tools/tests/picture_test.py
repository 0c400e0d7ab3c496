#!/usr/bin/env python3
"""The SVG picture's panorama as a renderer draws it: its cells meet exactly, with no seam.

Scans the simulated room (virtual clock) into an SVG picture, renders it with rsvg-convert at
its own size, and checks that every pixel of the panorama is the fill of a cell or the
panorama's background: an anti-aliased edge between cells that do not meet on whole pixels
would show as a grid of darker hairlines, of colours no cell has.

    picture_test.py --scan VEXA_SCAN --lookup LUT --work DIR [--rsvg rsvg-convert]

Exit status 0 passed, 1 failed, 77 skipped (no rsvg-convert, outside CI).
"""
import argparse
import os
import pathlib
import re
import runpy
import shutil
import subprocess
import sys

from scan_files import run

SKIP = 77
BACKGROUND = (0x10, 0x14, 0x1C)


def png_reader():
    """The browser test's PNG decoder (standard library only)."""
    path = pathlib.Path(__file__).resolve().parents[1] / "vexa_scan" / "live" / "live_test.py"
    # Run as a module of its own name, not as a program: its main() stays uncalled.
    return runpy.run_path(str(path), run_name="live_test")["png_pixels"]


def panorama(svg):
    """The panorama's box (x, y, width, height) and its cells' fills, from the picture."""
    box = None
    fills = set()
    for rect in re.findall(r"<rect [^>]*/>", svg):
        a = dict(re.findall(r'(\w+)="([^"]*)"', rect))
        if a.get("fill") == "#10141c" and box is None and float(a.get("x", 0)) > 600:
            box = tuple(int(float(a[k])) for k in ("x", "y", "width", "height"))
        elif box and a.get("height") != "14":
            fills.add(tuple(int(a["fill"][i:i + 2], 16) for i in (1, 3, 5)))
    return box, fills


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--scan", required=True)
    ap.add_argument("--lookup", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rsvg", default=shutil.which("rsvg-convert"))
    args = ap.parse_args()
    if not args.rsvg:
        if os.environ.get("CI"):
            print("FAILED: no rsvg-convert: CI must render the picture (apt-get install librsvg2-bin)")
            return 1
        print("skipped: no rsvg-convert (apt-get install librsvg2-bin)")
        return SKIP
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    r = subprocess.run([args.scan, "--samples", "40000", "--lookup", args.lookup, "--format", "svg", "--out",
                        str(work / "scan")], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, VEXA_SIM_VIRTUAL_CLOCK="1"))
    assert r.returncode == 0, f"the scan failed ({r.returncode}): {r.stderr}"
    svg = (work / "scan.svg").read_text()
    box, fills = panorama(svg)
    assert box and len(fills) > 20, f"no panorama in the picture: {box}, {len(fills)} fills"
    r = subprocess.run([args.rsvg, "--format", "png", "--output", str(work / "scan.png"), str(work / "scan.svg")],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, f"rsvg-convert failed ({r.returncode}): {r.stderr}"
    width, height, channels, pixels = png_reader()(str(work / "scan.png"))
    known = fills | {BACKGROUND}
    x0, y0, w, h = box
    strays = {}
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            at = (y * width + x) * channels
            c = tuple(pixels[at:at + 3])
            if c not in known:
                strays.setdefault(c, (x, y))
    assert not strays, (f"{len(strays)} colours in the rendered panorama that no cell has (seams between cells), "
                        f"e.g. {list(strays.items())[:5]}")
    print(f"panorama {w}x{h} at ({x0}, {y0}): {len(fills)} cell colours, every pixel one of them")
    return 0


if __name__ == "__main__":
    run(main)
