#!/usr/bin/env python3
"""Runs the serial line suite (vexa_serial_line_tests.exe) under Wine on real COM ports.

Each line is a pair of pseudo-terminals joined by socat; the prefix's dosdevices folder maps one
COM number to each end (Wine's serial driver opens a COM port whose entry there links to a tty),
and the suite plays the far end through the other. Two lines: one for the suite, one whose far
end hangs up. The links are removed and socat is ended on every path.

    run_serial_line.py --exe build-win/vexa_serial_line_tests.exe [--wine wine] [--timeout 300]

WINEPREFIX names the prefix (it must exist); further arguments after -- go to the suite.
"""
import argparse
import contextlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# (the library's COM number, the far end's): 10 and more, so that the \\.\ form is what opens them.
LINES = ((12, 13), (14, 15))
NO_DEVICE = 200  # the suite's COM number with nothing behind it


class LineError(RuntimeError):
    """A line could not be set up; carries the failing step."""


@contextlib.contextmanager
def pty_pair(folder: Path, name: str, seconds: float = 10.0):
    """Two joined pseudo-terminals, their paths yielded; socat ended afterwards."""
    a, b = folder / f"{name}-a", folder / f"{name}-b"
    # raw, no echo; socat stays up until an end closes (the hang-up line relies on that).
    proc = subprocess.Popen(
        ["socat", f"PTY,raw,echo=0,link={a}", f"PTY,raw,echo=0,link={b}"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        end = time.monotonic() + seconds
        while not (a.exists() and b.exists()):
            if proc.poll() is not None:
                raise LineError(f"socat for {name} ended: {proc.stderr.read().decode(errors='replace')}")
            if time.monotonic() > end:
                raise LineError(f"socat made no pseudo-terminals for {name} within {seconds} s")
            time.sleep(0.02)
        yield os.path.realpath(a), os.path.realpath(b)
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        proc.stderr.close()


@contextlib.contextmanager
def com_links(prefix: Path, mapping: dict):
    """dosdevices/com<n> -> tty for each entry; removed afterwards. Refuses to replace a link."""
    devices = prefix / "dosdevices"
    if not devices.is_dir():
        raise LineError(f"{devices} is no folder: WINEPREFIX must name a booted prefix")
    made = []
    try:
        absent = devices / f"com{NO_DEVICE}"
        if absent.is_symlink() or absent.exists():
            raise LineError(f"{absent} exists: COM{NO_DEVICE} must have no device")
        for number, tty in mapping.items():
            link = devices / f"com{number}"
            if link.is_symlink() or link.exists():
                link.unlink()  # a leftover of an earlier run in this prefix
            link.symlink_to(tty)
            made.append(link)
        yield
    finally:
        for link in made:
            with contextlib.suppress(FileNotFoundError):
                link.unlink()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True, type=Path)
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--timeout", type=float, default=300, help="for the whole suite, in seconds")
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()
    prefix = Path(os.environ.get("WINEPREFIX", Path.home() / ".wine"))
    with contextlib.ExitStack() as stack:
        folder = Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="vexa-serial-")))
        mapping = {}
        for i, (library, far_end) in enumerate(LINES):
            a, b = stack.enter_context(pty_pair(folder, f"line{i}"))
            mapping[library], mapping[far_end] = a, b
        stack.enter_context(com_links(prefix, mapping))
        # The prefix's wineserver, started here unless it runs: Wine opens the first tty as the
        # controlling terminal of the server's session, which then lists its objects on the
        # hang-up that ending socat brings (to its own standard error, kept out of the log).
        subprocess.run(["wineserver"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        env = dict(os.environ, VEXA_SERIAL_LINES=",".join(f"{l}:{f}" for l, f in LINES))
        for number, tty in sorted(mapping.items()):
            print(f"COM{number} -> {tty}")
        sys.stdout.flush()
        try:
            return subprocess.run([args.wine, str(args.exe), *args.rest], env=env, stdin=subprocess.DEVNULL,
                                  timeout=args.timeout).returncode
        except subprocess.TimeoutExpired:
            print(f"the serial line suite did not end within {args.timeout} s", file=sys.stderr)
            return 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except LineError as e:
        print(f"run_serial_line.py: {e}", file=sys.stderr)
        sys.exit(1)
