"""``Port``: the serial link to the sensor, a COM port opened into a ``PortRecord`` of its own."""

from __future__ import annotations

import ctypes

import numpy as np

from . import constants as c
from ._closing import Closing
from ._library import Library, load_library
from .errors import ArgumentError, ClosedError
from .records import PORT_RECORD

PURGE_TXABORT, PURGE_RXABORT = c.VEXA_PURGE_TXABORT, c.VEXA_PURGE_RXABORT
PURGE_TXCLEAR, PURGE_RXCLEAR = c.VEXA_PURGE_TXCLEAR, c.VEXA_PURGE_RXCLEAR
PURGE_ALL = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR


class Port(Closing):
    """COM port ``number`` opened at ``baud_rate`` (8N1, no handshake, DTR raised), as
    ``VexaOpenPort`` opens it; closed by ``close()`` or at the end of a ``with`` block.

    The port's ``PortRecord`` lives in ``record`` (a numpy record of ``PORT_RECORD``, read it as
    ``port.record["commState"]["BaudRate"]``); the object keeps it at one address for its whole
    life, so a ``Card`` may keep it as its default port. A closed port refuses every further call
    with ``ClosedError``; ``close`` itself may be called again.

    The readers poll the port every 10 ms; their time-outs are in milliseconds. One read and one
    write may run at the same time from two threads, never two reads or two writes."""

    def __init__(self, number: int, baud_rate: int = 9600, *, library: Library | None = None):
        self.library = library if library is not None else load_library()
        self.number = number
        self._record = np.zeros(1, PORT_RECORD)
        self.address: int = self._record.ctypes.data  # the PortRecord's address, for the C functions
        self._open = False
        self.library.call("VexaOpenPort", self.address, baud_rate, number, check=lambda: (
            f"COM{number} not opened: check that the device is wired to COM{number}, that no other program "
            f"holds the port and that it takes {baud_rate} baud"))
        self._open = True

    # --- life -----------------------------------------------------------------------------

    def __repr__(self) -> str:
        return f"<vexa.Port COM{self.number} {'open' if self._open else 'closed'}>"

    @property
    def is_open(self) -> bool:
        return self._open

    def close(self) -> None:
        """Lowers DTR, purges and closes the port (``VexaClosePort``). A second close does nothing."""
        if self._open:
            self._open = False
            self.library.call("VexaClosePort", self.address)

    def _call(self, name: str, *args, check=None) -> int:
        if not self._open:
            raise ClosedError(name, None, f"COM{self.number} is closed: open a new Port")
        return self.library.call(name, self.address, *args, check=check)

    # --- the record ---------------------------------------------------------------------------

    @property
    def record(self) -> np.void:
        """The ``PortRecord`` itself (a live view: it shows what the library wrote)."""
        return self._record[0]

    @property
    def baud_rate(self) -> int:
        """The rate applied at open, in baud (``commState.BaudRate``)."""
        return int(self._record[0]["commState"]["BaudRate"])

    @property
    def connected(self) -> bool:
        """The record's ``connected`` field: open and configured."""
        return bool(self._record[0]["connected"])

    # --- transfers --------------------------------------------------------------------------

    def purge(self, flags: int = PURGE_ALL) -> None:
        """Discards queued and pending data (``VexaPurgePort``); ``flags`` of ``PURGE_*``."""
        self._call("VexaPurgePort", flags)

    def read(self, count: int, wait: bool = False) -> bytes:
        """Up to ``count`` bytes (``VexaReadPort``): what is queued now (``wait`` False; b"" when
        nothing is), or all ``count`` bytes (``wait`` True, giving up with ``VexaTimeoutError``
        after about 6 s in which nothing arrived)."""
        buffer = ctypes.create_string_buffer(max(count, 1))
        n = self._call("VexaReadPort", ctypes.addressof(buffer), count, 1 if wait else 0)
        return buffer.raw[:count if wait and count else n]

    def ascii_read(self, count: int) -> bytes:
        """Exactly ``count`` bytes (``VexaAsciiRead``: ``read`` with ``wait``)."""
        buffer = ctypes.create_string_buffer(max(count, 1))
        self._call("VexaAsciiRead", ctypes.addressof(buffer), count)
        return buffer.raw[:count]

    def read_line(self, max_length: int = 256, strip_cr: bool = True, timeout_ms: int = 1000) -> bytes:
        """One line up to its line feed, without it (``VexaAsciiReadLine``), and without carriage
        returns when ``strip_cr``. A line that fills ``max_length`` bytes before its line feed
        comes back in pieces of ``max_length`` (the rest, its line feed at least, stays queued
        for the next call). ``VexaTimeoutError`` when no byte arrives for ``timeout_ms``
        milliseconds."""
        if max_length < 1:
            raise ArgumentError("VexaAsciiReadLine", None, f"max_length = {max_length}: at least 1 byte")
        # The carriage returns are removed here, not by the library, whose stripping leaves a zero
        # byte in the buffer for each: a line read without it is plain bytes up to the line feed,
        # which the library turns into a zero. A buffer filled before the line feed has no zero
        # behind the result; the sentinel tells the two apart.
        buffer = ctypes.create_string_buffer(b"\xff" * max_length, max_length)
        n = self._call("VexaAsciiReadLine", ctypes.addressof(buffer), max_length, 0, timeout_ms)
        raw = buffer.raw
        line = raw[:n] if n < max_length and raw[n] == 0 else raw
        return line.replace(b"\r", b"") if strip_cr else line

    def read_bytes(self, count: int, timeout_ms: int = 1000) -> bytes:
        """Exactly ``count`` bytes (``VexaBinaryReadBytes``); ``VexaTimeoutError`` when no byte
        arrives for ``timeout_ms`` milliseconds."""
        buffer = ctypes.create_string_buffer(max(count, 1))
        self._call("VexaBinaryReadBytes", ctypes.addressof(buffer), count, timeout_ms)
        return buffer.raw[:count]

    def write(self, data) -> None:
        """Writes the bytes of ``data`` (bytes or any buffer) and waits for the write to end
        (``VexaWritePort``; 1000 ms allowed for the whole write)."""
        view = memoryview(data).cast("B") if not isinstance(data, bytes) else data
        if len(view) == 0:
            return
        buffer = (ctypes.c_char * len(view)).from_buffer_copy(view)
        self._call("VexaWritePort", ctypes.addressof(buffer), len(view))

    def send_str(self, text: str | bytes) -> None:
        """Writes a text (ASCII, or bytes) without terminator (``VexaSendStr``)."""
        data = text.encode("ascii") if isinstance(text, str) else bytes(text)
        if b"\0" in data:
            raise ArgumentError("VexaSendStr", None, "the text holds a zero byte, where the library's text ends")
        if data:
            self._call("VexaSendStr", data)

    def send_binary(self, data) -> int:
        """Writes the bytes of ``data`` and returns the sum of their values (``VexaSendBinary``;
        a failed write is not reported, as the library reports none)."""
        raw = bytes(memoryview(data).cast("B")) if not isinstance(data, bytes) else data
        return self._call("VexaSendBinary", raw, len(raw))

