"""The library's records as numpy dtypes, with the header's field names and offsets.

Every dtype is little-endian with explicit offsets and item size, so an array of it has exactly
the bytes the C functions read and write; a test compares each field's offset and size, and each
record's size, with what the C compiler gives for ``vexa.h``.

``RAW_SAMPLE``        ``RawSample``, 16 bytes: one sample as the card buffers it
``PROCESSED_SAMPLE``  ``ProcessedSample``, 64 bytes: one converted sample
``RANGE_RECORD``      ``RangeRecord``, 8 bytes: one sample converted by ``VexaRaw2Range``
``PORT_RECORD``       ``PortRecord``, 0x8C4 bytes (0x8E0 in a 64-bit Windows process): the
                      caller's record of one serial port, with ``DCB`` and ``OVERLAPPED`` nested
                      as ``commState``, ``writeOverlapped`` and ``readOverlapped``

``PORT_RECORD`` and ``OVERLAPPED`` are the layouts of this interpreter's process: a 64-bit Python
on Windows has 8-byte handles and OVERLAPPED words, everything else 4-byte ones;
``port_record_layout`` gives either.

The device-control block's bit fields share one 32-bit word, ``bitfields`` (numpy has no bit
fields); ``DCB_BITS`` names each one's place in it and ``dcb_bits`` reads them out.
"""

from __future__ import annotations

import struct
import sys

import numpy as np

from .errors import ArgumentError


def _record(fields: list[tuple[str, object, int]], itemsize: int) -> np.dtype:
    return np.dtype({"names": [f[0] for f in fields], "formats": [f[1] for f in fields],
                     "offsets": [f[2] for f in fields], "itemsize": itemsize})


RAW_SAMPLE = _record([
    ("status", "u1", 0),           # bit 0: warning bit; other bits passed on uninterpreted
    ("temperatureByte", "u1", 1),  # temperature = value x 0.6023 + 5.3478 (degrees C)
    ("signal", "u1", 2),           # signal strength
    ("rowSelector", "u1", 3),      # row of the lookup table used to correct the sample
    ("encoder1", "<u4", 4),        # count of rotary encoder 1
    ("encoder2", "<u4", 8),        # count of rotary encoder 2
    ("timeWord", "<u4", 12),       # bits 0-12 fine count, 13-30 coarse count, 31 invalid bit
], 16)

PROCESSED_SAMPLE = _record([
    ("status", "<u2", 0),           # the raw status byte, zero-extended
    ("reserved", ("u1", 6), 2),     # never written by the library
    ("angle1", "<f8", 8),           # encoder 1 angle, radians, not reduced to one revolution
    ("angle2", "<f8", 16),          # encoder 2 angle, radians
    ("range", "<f8", 24),           # calibrated range in the lookup file's units; 0.0 when invalid
    ("temperature", "<f8", 32),     # degrees C
    ("signal", "<f8", 40),          # signal byte, 0 to 255
    ("rowSelector", "<f8", 48),     # row selector, 0 to 255
    ("invalid", "<i4", 56),         # 1 when the sample carries no range
    ("uncorrectedRange", "<i4", 60),  # uncorrected range; written for valid samples only
], 64)

RANGE_RECORD = _record([
    ("range", "<i4", 0),           # uncorrected range, truncated toward zero
    ("rowSelector", "u1", 4),
    ("signal", "u1", 5),
    ("temperatureByte", "u1", 6),
    ("reserved", "u1", 7),         # never written by the library
], 8)

# The Win32 DCB: the same 28 bytes in every process.
DCB = _record([
    ("DCBlength", "<u4", 0), ("BaudRate", "<u4", 4), ("bitfields", "<u4", 8), ("wReserved", "<u2", 12),
    ("XonLim", "<u2", 14), ("XoffLim", "<u2", 16), ("ByteSize", "u1", 18), ("Parity", "u1", 19),
    ("StopBits", "u1", 20), ("XonChar", "i1", 21), ("XoffChar", "i1", 22), ("ErrorChar", "i1", 23),
    ("EofChar", "i1", 24), ("EvtChar", "i1", 25), ("wReserved1", "<u2", 26),
], 28)

# (name, first bit, width) of the DCB's bit fields within its word "bitfields".
DCB_BITS: tuple[tuple[str, int, int], ...] = (
    ("fBinary", 0, 1), ("fParity", 1, 1), ("fOutxCtsFlow", 2, 1), ("fOutxDsrFlow", 3, 1),
    ("fDtrControl", 4, 2), ("fDsrSensitivity", 6, 1), ("fTXContinueOnXoff", 7, 1), ("fOutX", 8, 1),
    ("fInX", 9, 1), ("fErrorChar", 10, 1), ("fNull", 11, 1), ("fRtsControl", 12, 2),
    ("fAbortOnError", 14, 1), ("fDummy2", 15, 17),
)


def _overlapped(word: str) -> np.dtype:
    """OVERLAPPED with ``word`` (``"<u4"`` or ``"<u8"``) as its Internal, InternalHigh and hEvent."""
    w = np.dtype(word).itemsize
    return _record([("Internal", word, 0), ("InternalHigh", word, w), ("Offset", "<u4", 2 * w),
                    ("OffsetHigh", "<u4", 2 * w + 4), ("hEvent", word, 2 * w + 8)], 3 * w + 8)


def port_record_layout(pointer_bytes: int) -> tuple[np.dtype, np.dtype]:
    """(PortRecord, OVERLAPPED) of a Windows process with pointers of ``pointer_bytes`` (4 or 8;
    4 is also the layout of every other build). The offsets below are a 32-bit process's; with
    8-byte handles every field after the handle lies 4 bytes further on, and the two larger
    OVERLAPPED blocks end the record at 0x8E0."""
    if pointer_bytes not in (4, 8):
        raise ValueError(f"no PortRecord layout for {pointer_bytes}-byte pointers")
    word = f"<u{pointer_bytes}"
    overlapped = _overlapped(word)
    shift = pointer_bytes - 4
    fields = [
        ("commState", DCB, 0x004),
        ("reserved020", "u1", 0x020),
        ("user021", ("u1", 0x7F4 - 0x021), 0x021),
        ("connected", "<i4", 0x7F4),
        ("reserved7F8", "<u4", 0x7F8),
        ("reserved7FC", "<u4", 0x7FC),
        ("user800", ("u1", 4), 0x800),
        ("reserved804", "<u4", 0x804),
        ("reserved808", "<u4", 0x808),
        ("reportErrors", "<i4", 0x80C),
        ("byteSize", "u1", 0x810),
        ("flowControl", "u1", 0x811),
        ("parity", "u1", 0x812),
        ("stopBits", "u1", 0x813),
        ("baudRate", "<u4", 0x814),
        ("reserved818", "<u2", 0x818),
        ("user81A", ("u1", 2), 0x81A),
        ("reserved81C", "<u4", 0x81C),
        ("user820", ("u1", 0x85C - 0x820), 0x820),
        ("reserved85C", "<u4", 0x85C),
        ("reserved860", ("<u4", 8), 0x860),
        ("user880", ("u1", 0x89C - 0x880), 0x880),
    ]
    write = 0x89C + shift
    read = write + overlapped.itemsize
    record = _record([("portHandle", word, 0x000)] + [(n, f, o + shift) for n, f, o in fields] +
                     [("writeOverlapped", overlapped, write), ("readOverlapped", overlapped, read)],
                     read + overlapped.itemsize)
    return record, overlapped


# This process's layout: 8-byte handles in a 64-bit process on Windows only.
POINTER_BYTES = struct.calcsize("P") if sys.platform == "win32" else 4
PORT_RECORD, OVERLAPPED = port_record_layout(POINTER_BYTES)

# The caller-visible records by their C names, as the layout test meets them.
RECORDS: dict[str, np.dtype] = {
    "RawSample": RAW_SAMPLE, "ProcessedSample": PROCESSED_SAMPLE, "RangeRecord": RANGE_RECORD,
    "PortRecord": PORT_RECORD, "VexaDCB": DCB, "VexaOverlapped": OVERLAPPED,
}


def dcb_bits(dcb) -> dict[str, int]:
    """The bit fields of a DCB record (``PORT_RECORD["commState"]`` of a port record)."""
    word = int(dcb["bitfields"])
    return {name: (word >> first) & ((1 << width) - 1) for name, first, width in DCB_BITS}


def _dtype_name(dtype: np.dtype) -> str:
    # str() of a structured dtype costs as much as the checks of a call: formed only when needed.
    for name, known in _NAMES.items():
        if known == dtype:
            return name
    return str(dtype)


def _dtype_fault(dtype: np.dtype, expected: np.dtype, then: str = "") -> str:
    """What is wrong with ``dtype`` where ``expected`` is wanted, in words; ``then``: what the
    caller can do about records of the other byte order."""
    name = _dtype_name(expected)
    if dtype.newbyteorder("S") == expected:
        return f"byte-swapped {name} records (big-endian): expected {name}, little-endian{then}"
    return f"dtype {dtype}: expected {name}"


def raw_samples(data, function: str | None = None) -> np.ndarray:
    """RawSample records over any buffer of whole 16-byte records (no copy where it can be had).

    Takes an array of ``RAW_SAMPLE``, bytes, a bytearray, a memoryview or any other object with
    the buffer protocol; a numpy array of another dtype is read as its bytes only when it holds
    plain little-endian (or single-byte) numbers, so that records of another layout, or of the
    other byte order, are never misread. A non-contiguous array is copied into a contiguous one.
    Anything else raises ``ArgumentError`` (a ``ValueError``) naming ``function``, the C function
    it is for."""
    if isinstance(data, np.ndarray):
        if data.dtype == RAW_SAMPLE:
            return _aligned(np.ascontiguousarray(data).reshape(-1))
        order = data.dtype.byteorder
        if data.dtype.fields is not None or order == ">" or (order == "=" and sys.byteorder != "little") or \
                data.dtype.kind not in _NUMBER_KINDS:
            fault = _dtype_fault(data.dtype, RAW_SAMPLE, " (convert them with .astype(vexa.RAW_SAMPLE))")
            raise ArgumentError(function, None, f"samples of {fault}, or plain bytes of 16-byte records")
    try:
        view = memoryview(data)
    except TypeError:
        raise ArgumentError(function, None, f"{type(data).__name__} holds no RawSample records: pass an array "
                                            f"of RAW_SAMPLE or a buffer of 16-byte records") from None
    if any(code in view.format for code in _REFERENCE_CODES):
        # A buffer of Python objects or pointers holds addresses, not the card's records.
        raise ArgumentError(function, None, f"a buffer of format {view.format!r} holds references, not RawSample "
                                            f"records: pass an array of RAW_SAMPLE or a buffer of 16-byte records")
    if view.nbytes % RAW_SAMPLE.itemsize:
        raise ArgumentError(function, None, f"{view.nbytes} bytes are no whole number of 16-byte RawSample records")
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    return _aligned(np.frombuffer(view.cast("B"), dtype=RAW_SAMPLE))


# The kinds of numpy arrays whose bytes may be taken as records: numbers (and booleans), never
# Python objects, strings, dates or untyped bytes of another layout.
_NUMBER_KINDS = "biufc"
# The struct codes of a buffer that holds references rather than data.
_REFERENCE_CODES = ("O", "P")


def alignment(dtype: np.dtype) -> int:
    """The alignment in bytes of a record of ``dtype`` as the C library declares it: that of its
    widest field."""
    if dtype.fields is None:
        return dtype.alignment
    return max(alignment(field.base) for field, *_ in dtype.fields.values())


def _aligned(records: np.ndarray) -> np.ndarray:
    """``records`` as they stand when they lie where the library may read their fields, else an
    aligned copy (the library reads whole fields, which must not straddle their alignment)."""
    if records.ctypes.data % alignment(records.dtype) == 0:
        return records
    return records.copy()


def records_out(out, dtype: np.dtype, n: int, function: str, source: np.ndarray | None = None) -> np.ndarray:
    """``out`` checked as the array a C function may write ``n`` records of ``dtype`` into: a
    writable, contiguous, one-dimensional numpy array of exactly that dtype (the library's byte
    order), aligned for its record, with room for ``n`` and sharing no memory with ``source``
    (the records the function reads, when it reads any). Anything else raises ``ArgumentError``
    naming what was expected, before the library is called: the library writes raw bytes, which
    would land in read-only memory (a read-only map faults), scatter over a strided array, be
    misread through another dtype, straddle their fields' alignment (undefined behaviour in the
    library), or overwrite the input while it is still being read."""
    name = _dtype_name(dtype)
    if not isinstance(out, np.ndarray):
        fault = f"a {type(out).__name__}: expected a numpy array of {name}"
    elif out.dtype != dtype:
        fault = _dtype_fault(out.dtype, dtype)
    elif not out.flags.writeable:
        fault = f"read-only: expected a writable array of {name}"
    elif out.ndim != 1 or not out.flags.c_contiguous:
        fault = f"not contiguous (shape {out.shape}, strides {out.strides}): expected a contiguous one-dimensional " \
                f"array of {name}"
    elif out.ctypes.data % alignment(dtype):
        fault = f"at address {out.ctypes.data:#x}, not aligned to the {alignment(dtype)} bytes of a {name} record: " \
                f"expected an array numpy made for that dtype (np.empty(n, vexa.{name}))"
    elif len(out) < n:
        fault = f"{len(out)} records long: expected room for {n} {name} records"
    elif source is not None and np.shares_memory(out, source):
        fault = "memory the input samples lie in: expected an array of its own (the input would be overwritten " \
                "while it is read)"
    else:
        return out
    raise ArgumentError(function, None, f"out is {fault}")


class StaleBytes:
    """What the conversion leaves of an array of ``PROCESSED_SAMPLE`` as the memory held, written
    as 0 piece by piece, so that every byte of a converted record depends on its sample alone: the
    reserved bytes (the library never writes them) of every record that holds any, and
    ``uncorrectedRange`` of the invalid samples (it writes it for valid samples only). Each piece
    is cleared just after its conversion, while it is in the processor's cache: two passes over
    its records, the reserved bytes only read where all of a piece's are 0 already (an array the
    package wrote before, memory new from the system). ``records``: a contiguous array of
    ``PROCESSED_SAMPLE``."""

    def __init__(self, records: np.ndarray):
        self._head = records.view("<u8")[::8]  # status (its low 16 bits) and the reserved bytes
        self._uncorrected = records["uncorrectedRange"]
        # invalid is 0 or 1: its low byte, read as a bool, is the mask of the invalid samples.
        at = PROCESSED_SAMPLE.fields["invalid"][1]
        self._invalid = records.view(np.uint8)[at::PROCESSED_SAMPLE.itemsize].view(np.bool_)

    def clear(self, start: int, stop: int) -> None:
        """Clears records ``start`` to ``stop`` (not included), just converted."""
        if start >= stop:
            return
        head = self._head[start:stop]
        if np.maximum.reduce(head) > 0xFFFF:
            np.bitwise_and(head, 0xFFFF, out=head)
        np.copyto(self._uncorrected[start:stop], 0, where=self._invalid[start:stop])


_NAMES = {"RAW_SAMPLE": RAW_SAMPLE, "PROCESSED_SAMPLE": PROCESSED_SAMPLE, "RANGE_RECORD": RANGE_RECORD}
