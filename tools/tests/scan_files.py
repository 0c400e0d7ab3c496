"""What the tools' check scripts share: vexa-scan's point-cloud headers and the scripts' ending.

Standard library only.
"""
import pathlib
import sys


def header_and_body(path, marker):
    """The header's lines up to and including the marker line (bytes), and the bytes after it."""
    data = pathlib.Path(path).read_bytes()
    end = data.index(marker) + len(marker)
    return data[:end].decode("ascii").splitlines(), data[end:]


def count_in(header, key):
    """The number at the end of the header line that begins with key."""
    return int(next(line.split()[-1] for line in header if line.startswith(key)))


def run(main):
    """Runs a check: exit status 0 passed, 1 failed (an AssertionError, its message printed)."""
    try:
        sys.exit(main())
    except AssertionError as e:
        print(f"FAILED: {e}")
        sys.exit(1)
