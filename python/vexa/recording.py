"""Reading a raw recording of ``vexa-scan --raw`` (layout 1, as docs/recording.md states it byte
by byte): a 64-byte header with the card settings the scan converted with, then the card's
16-byte ``RAW_SAMPLE`` records as they came, every number little-endian::

    rec = vexa.read_recording("scan.raw")
    converted = rec.convert("data/qv7200-sim.lut")   # what process_samples gave during the scan
    xyz = vexa.points(converted)                      # (N, 3) metres, x ahead, y left, z up

A file that is no recording, or whose header holds what no recording of a card holds, raises
``RecordingError`` naming the field and its byte offset; ``force=True`` reads a damaged header
all the same, as ``vexa-scan --replay --force`` replays it.
"""

from __future__ import annotations

import os
import stat
import struct
import warnings
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Iterator

import numpy as np

from . import sim
from .card import MAX_SAMPLE_PERIOD_US, Card
from .errors import RecordingError, RecordingWarning
from .records import RAW_SAMPLE

MAGIC = b"VEXARAW"
VERSION = b"1"
HEADER_SIZE = 64  # of layout 1, and the least any layout has
HEADER_STEP = 16  # a header grows in whole steps of this many bytes
CAL_VALUE_MIN, CAL_VALUE_MAX = 600, 1000  # what a calibration of a card gives
DEFAULT_COUNTS_PER_REVOLUTION = 2000  # of both encoders after the library's start
# The fields from byte 8 on: (name, byte offset, struct code).
_FIELDS = (("header_size", 8, "I"), ("card_model", 12, "i"), ("cal_value", 16, "i"), ("period_us", 20, "I"),
           ("f_value", 24, "i"), ("resolution_code", 28, "i"), ("counts1", 32, "I"), ("counts2", 36, "I"),
           ("zero1", 40, "I"), ("zero2", 44, "I"))
_LAYOUT = struct.Struct("<" + "".join(code for _, _, code in _FIELDS))


@dataclass(frozen=True, eq=False)
class Recording:
    """A raw recording read into memory.

    ``samples``: the records, an array of ``RAW_SAMPLE`` (sample i was taken i sample periods
    after the first). The card settings the scan converted with: ``card_model`` (0 or 1),
    ``cal_value`` (fine units), ``period_us`` (microseconds), ``f_value``, ``resolution_code``,
    ``counts_per_revolution`` and ``zero_offset`` (encoder 1, encoder 2). ``header_size``: where
    the records begin (bytes). ``trailing_bytes``: the length of a partial record at the end,
    left out (0 when none). ``forced``: what the header holds that no recording of a card holds,
    when read with ``force=True`` (None when nothing). ``zero_records``: the records of 16 zero
    bytes, which no card writes for a sample (a damaged file?)."""

    path: str
    samples: np.ndarray
    card_model: int
    cal_value: int
    period_us: int
    f_value: int
    resolution_code: int
    counts_per_revolution: tuple[int, int]
    zero_offset: tuple[int, int]
    header_size: int = HEADER_SIZE
    trailing_bytes: int = 0
    forced: str | None = None
    zero_records: int = 0

    def __len__(self) -> int:
        return len(self.samples)

    def convert(self, lookup: str | os.PathLike) -> np.ndarray:
        """The samples converted as the scan converted them, an array of ``PROCESSED_SAMPLE``:
        ``process_samples`` on card 0 (opened for the conversion, without a port, and closed
        again) with the lookup file given and the recorded settings restored, as
        ``vexa-scan --replay`` does: the recorded sample period and F value (stored, nothing
        sent), the cal value, each encoder's zero offset and counts per revolution (an encoder
        recorded with 0 counts, read with force, gets a card's settings after the library's
        start: 2000 counts, offset 0).

        On the simulated card the card is of the recorded model for the conversion. A card of
        another model, a period the card does not take, or another resolution code for the
        recorded period raise ``RecordingError``: the ranges would not be the scan's. Valid samples
        whose range converts below 0 mm, which no sensor gives, are counted in a
        ``RecordingWarning``."""
        with _card_of_model(self.card_model, self.path) as card:
            card.load_calibration_data(lookup)
            low = card.get_min_sample_period()
            if not low <= self.period_us <= MAX_SAMPLE_PERIOD_US:
                raise RecordingError(self.path, "sample period", 20, (
                    f"'{self.path}': sample period {self.period_us} us (byte 20) lies outside {low} to "
                    f"{MAX_SAMPLE_PERIOD_US} us, what card model {self.card_model} takes"))
            # Without a port the library stores the period's resolution code and sends nothing;
            # it reports the missing port as a failure, which is no failure here.
            card.library.VexaSetSamplePeriod(card.index, None, self.f_value, self.period_us)
            code = card.get_resolution(self.period_us, self.f_value)
            if code != self.resolution_code:
                raise RecordingError(self.path, "resolution code", 28, (
                    f"'{self.path}': resolution code {self.resolution_code} (byte 28) is not the {code} card model "
                    f"{self.card_model} gives for the recorded period {self.period_us} us and F value "
                    f"{self.f_value}"))
            card.set_cal_value(self.cal_value)
            for encoder, (offset, counts) in enumerate(zip(self.zero_offset, self.counts_per_revolution), 1):
                # A slot keeps its encoder settings from card to card: an encoder recorded with
                # 0 counts gets those of a card after the library's start, not a stale one's.
                card.calibrate_encoder(encoder, offset if counts else 0, counts or DEFAULT_COUNTS_PER_REVOLUTION)
            converted = card.process_samples(self.samples)
        negative = int(np.count_nonzero((converted["invalid"] == 0) & (converted["range"] < 0)))
        if negative:
            warnings.warn(RecordingWarning(f"'{self.path}': {negative} valid samples with a negative range, which no "
                                           f"sensor gives (a damaged recording?)"), stacklevel=2)
        return converted


def read_recording(path: str | os.PathLike, *, force: bool = False) -> Recording:
    """Reads the raw recording at ``path`` (all its records into memory).

    Refused always, with ``RecordingError``: a file not beginning with "VEXARAW" (byte 0), one of
    another layout version (byte 7), and one that ends within its 64-byte header (a recording cut
    short: the offset is the file's length). Refused unless ``force``: a header
    holding what no recording of a card holds, the first such field named with its value and
    byte offset, in this order: a header size (byte 8) below 64, not 64 and whole 16-byte steps,
    or beyond the file, a card model
    (byte 12) other than 0 or 1, a cal value (byte 16) outside 600 to 1000, 0 counts per
    revolution of encoder 1 or 2 (bytes 32, 36). With ``force`` the file is read all the same,
    with a ``RecordingWarning`` in the same words, kept in ``Recording.forced``: a header size
    below 64, off the 16-byte steps or beyond the file is taken as 64, every other field as it
    stands. Only a regular file is read: a FIFO, device or directory raises ``RecordingError`` at
    once, never waited on.

    A file that ends in a partial record gives every whole record before it and a
    ``RecordingWarning`` naming the partial record's length and offset (``trailing_bytes``);
    records of 16 zero bytes are counted (``zero_records``) in a ``RecordingWarning``."""
    name = os.fspath(path)
    with _open_regular(name) as f:
        size = os.fstat(f.fileno()).st_size
        head = f.read(HEADER_SIZE)
        if head[:7] != MAGIC[:len(head)]:
            raise RecordingError(name, "magic", 0, f"'{name}' is no vexa-scan raw recording (no "
                                                   f"{(MAGIC + VERSION).decode()} header at byte 0)")
        if len(head) > 7 and head[7:8] != VERSION:
            raise RecordingError(name, "layout version", 7, (
                f"'{name}' is a raw recording of layout {head[7:8].decode('latin-1')} (byte 7); this reader reads "
                f"layout {VERSION.decode()}"))
        if len(head) < HEADER_SIZE:
            raise RecordingError(name, "header", len(head), (
                f"'{name}' ends at byte {len(head)}, within the {HEADER_SIZE}-byte header of a raw recording "
                f"(cut short?)"))
        h = dict(zip((n for n, _, _ in _FIELDS), _LAYOUT.unpack_from(head, 8)))
        problem = header_problem(h, size)
        if problem is not None:
            field, offset, text = problem
            if not force:
                raise RecordingError(name, field, offset, f"'{name}' holds what no recording of a card holds: {text} "
                                                          f"(a damaged file?): pass force=True to read it all the same")
            warnings.warn(RecordingWarning(f"'{name}' read with force although its {text}"), stacklevel=2)
        start = h["header_size"] if HEADER_SIZE <= h["header_size"] <= size and h["header_size"] % HEADER_STEP == 0 \
            else HEADER_SIZE
        count, trailing = divmod(size - start, RAW_SAMPLE.itemsize)
        f.seek(start)
        samples = np.fromfile(f, RAW_SAMPLE, count)
    if len(samples) != count:  # the file shrank while it was read
        trailing, count = 0, len(samples)
    if trailing:
        at = start + count * RAW_SAMPLE.itemsize
        warnings.warn(RecordingWarning(f"'{name}': the recording ends in a partial record ({trailing} of 16 bytes, "
                                       f"at byte {at}), left out"), stacklevel=2)
    zero = int(np.count_nonzero(~samples.view(np.uint8).reshape(-1, RAW_SAMPLE.itemsize).any(axis=1)))
    if zero:
        warnings.warn(RecordingWarning(f"'{name}': {zero} records of zero bytes alone, which no card writes for a "
                                       f"sample (a damaged recording?)"), stacklevel=2)
    return Recording(name, samples, h["card_model"], h["cal_value"], h["period_us"], h["f_value"],
                     h["resolution_code"], (h["counts1"], h["counts2"]), (h["zero1"], h["zero2"]), start, trailing,
                     problem[2] if problem is not None else None, zero)


def _open_regular(name: str):
    """The file at ``name`` opened for reading in binary when it is a regular file, without ever
    waiting on it: the name is judged first, so that no device is opened, and what was opened
    again (the name may lead elsewhere by then); the open does not wait for a FIFO's writer."""
    try:
        if stat.S_ISREG(os.stat(name).st_mode):
            fd = os.open(name, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
                         | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_CLOEXEC", 0))
            if stat.S_ISREG(os.fstat(fd).st_mode):
                return os.fdopen(fd, "rb")
            os.close(fd)
    except OSError as e:
        raise RecordingError(name, "file", 0, f"cannot open '{name}' for reading: {e.strerror}") from e
    raise RecordingError(name, "file", 0, f"cannot open '{name}' for reading as a regular file (a directory, FIFO "
                                          f"or device)")


def header_problem(h: dict, file_size: int) -> tuple[str, int, str] | None:
    """The first field of a header (as read by ``read_recording``) that no recording of a card
    holds: (field, byte offset, what is wrong, in the words of the layout's page); None when
    every field is one a card gives."""
    if h["header_size"] < HEADER_SIZE:
        return "header size", 8, f"header size {h['header_size']} (byte 8) is below {HEADER_SIZE}"
    if h["header_size"] % HEADER_STEP:
        return "header size", 8, (f"header size {h['header_size']} (byte 8) is not {HEADER_SIZE} and whole "
                                  f"{HEADER_STEP}-byte steps")
    if h["header_size"] > file_size:
        return "header size", 8, f"header size {h['header_size']} (byte 8) is beyond the file's {file_size} bytes"
    if h["card_model"] not in (0, 1):
        return "card model", 12, f"card model {h['card_model']} (byte 12) is neither 0 nor 1"
    if not CAL_VALUE_MIN <= h["cal_value"] <= CAL_VALUE_MAX:
        return "cal value", 16, (f"cal value {h['cal_value']} (byte 16) lies outside {CAL_VALUE_MIN} to "
                                 f"{CAL_VALUE_MAX}, what a calibration gives")
    for encoder, offset in ((1, 32), (2, 36)):
        if h[f"counts{encoder}"] == 0:
            field = f"counts per revolution of encoder {encoder}"
            return field, offset, f"{field} 0 (byte {offset}) cannot turn counts into angles"
    return None


@contextmanager
def _card_of_model(model: int, path: str) -> Iterator[Card]:
    """Card 0 opened without a port, of the given model: on the simulated card, whose model its
    firmware word decides, the word is set for the card's life and put back afterwards."""
    if model not in (0, 1):
        raise RecordingError(path, "card model", 12, f"'{path}': card model {model} (byte 12): no card converts "
                                                     f"as that model")
    card, word = Card(0), None
    try:
        if card.get_card_model() != model and card.library.has_simulator:
            word = card.get_fpga_version()
            card.close()
            sim.set_firmware_word(model)
            card = Card(0)
        found = card.get_card_model()
        if found != model:
            raise RecordingError(path, "card model", 12, f"'{path}': card model {model} (byte 12) recorded, and this "
                                                         f"card is of model {found}: its ranges would not be the scan's")
        yield card
    finally:
        card.close()
        if word is not None:
            sim.set_firmware_word(word)
