"""``Card``: one Vexa card opened into a slot of the library, with every card operation as a
method, and the conversion of one sample without a card (``raw2range``)."""

from __future__ import annotations

import ctypes
import os
import warnings

import numpy as np

from . import constants as c
from ._closing import Closing
from ._library import RESULT_CONDITION, Library, load_library
from .errors import ArgumentError, ClosedError, OverflowWarning, SampleWarning, VexaError, VexaTimeoutError
from .port import Port
from .records import PROCESSED_SAMPLE, RANGE_RECORD, RAW_SAMPLE, StaleBytes, raw_samples, records_out
from .stream import Stream

MAX_TRANSFER_RECORDS = c.VEXA_MAX_TRANSFER_RECORDS
MAX_SAMPLE_PERIOD_US = c.VEXA_MAX_SAMPLE_PERIOD
# Records converted by one call of the library: 512 KiB of output, which stays in the processor's
# cache for the package to complete.
CONVERSION_PIECE = 8192
CARD_NOT_FOUND = ("card not found: check that the Vexa card is installed, its driver loaded (device \\\\.\\QV7200) "
                  "and that no other program holds it")


class Card(Closing):
    """The card opened under ``number`` (which names its lock, "MUTEX_QV7200_<number>"; the card
    goes into the first free slot of the five), as ``VexaOpen`` opens it: reset, firmware word
    and model read. ``port`` becomes the card's default port, which ``set_sample_period`` uses
    when given none; the card keeps it alive.

    Closed by ``close()`` or at the end of a ``with`` block. A closed card refuses every further
    call with ``ClosedError`` without calling the library, so that it never reaches another card
    opened into its old slot. Every failure raises ``VexaError`` naming the C function.

    Units: sample periods in microseconds, angles in radians, ranges in the lookup file's units
    (millimetres for the simulated sensor), temperatures in degrees Celsius. Calls block their
    thread, for up to seconds (``sampling_mode_init``, ``calibrate``, ``set_sample_period``,
    waiting transfers), and wait for other calls on the same card; ``process_samples`` takes no
    lock and may run on any number of threads."""

    def __init__(self, number: int = 0, port: Port | None = None, *, library: Library | None = None):
        self.library = library if library is not None else (port.library if port is not None else load_library())
        self.number = number
        self.port = port
        self._index: int | None = None
        if port is not None and not port.is_open:
            raise ClosedError("VexaOpen", None, f"the default port COM{port.number} is closed")
        self._index = self.library.call("VexaOpen", number, port.address if port is not None else None,
                                        check=CARD_NOT_FOUND)

    # --- life -----------------------------------------------------------------------------

    def __repr__(self) -> str:
        state = f"slot {self._index}" if self._index is not None else "closed"
        return f"<vexa.Card {self.number} {state}>"

    @property
    def index(self) -> int:
        """The card's slot, 0 to 4: the first argument of every C card function."""
        if self._index is None:
            raise ClosedError(None, None, f"card {self.number} is closed")
        return self._index

    @property
    def is_open(self) -> bool:
        return self._index is not None

    def close(self) -> None:
        """Resets the card and gives its slot up (``VexaClose``). A second close does nothing."""
        index, self._index = self._index, None
        if index is not None:
            self.library.call("VexaClose", index)

    def _call(self, name: str, *args, check=None, error: type[VexaError] = VexaError) -> int:
        index = self._index
        if index is None:
            raise ClosedError(name, None, f"card {self.number} is closed: open a new Card")
        return self.library.call(name, index, *args, check=check, error=error)

    def _out(self, name: str, c_type, *args, check=None):
        value = c_type()
        self._call(name, *args, ctypes.byref(value), check=check)
        return value.value

    # --- card life --------------------------------------------------------------------------

    def reset_board(self) -> None:
        """Resets the card (``VexaResetBoard``)."""
        self._call("VexaResetBoard")

    def get_fpga_version(self) -> int:
        """The card's firmware word (``VexaGetFPGAVersion``)."""
        return self._out("VexaGetFPGAVersion", ctypes.c_uint16)

    def get_card_model(self) -> int:
        """The card model, 0 or 1 (``VexaGetCardModel``); model 1 is the faster card."""
        return self._out("VexaGetCardModel", ctypes.c_int32)

    # --- acquisition controls ---------------------------------------------------------------

    def laser_on(self) -> None:
        """``VexaLaserOn``."""
        self._call("VexaLaserOn")

    def laser_off(self) -> None:
        """``VexaLaserOff``."""
        self._call("VexaLaserOff")

    def sampling_enable(self) -> None:
        """Enables interrupts, then sets the sample-enable bit (``VexaSamplingEnable``)."""
        self._call("VexaSamplingEnable")

    def sampling_disable(self) -> None:
        """``VexaSamplingDisable``."""
        self._call("VexaSamplingDisable")

    def set_sample_en_bit(self) -> None:
        """``VexaSetSampleEnBit``."""
        self._call("VexaSetSampleEnBit")

    def enable_interrupts(self) -> None:
        """Sets the interrupt threshold (32), then enables interrupts (``VexaEnableInterrupts``)."""
        self._call("VexaEnableInterrupts")

    def disable_interrupts(self) -> None:
        """``VexaDisableInterrupts``."""
        self._call("VexaDisableInterrupts")

    def set_poll_mode(self, on: bool) -> None:
        """Poll mode on or off (``VexaSetPollMode``)."""
        self._call("VexaSetPollMode", 1 if on else 0)

    def clear_overflow(self) -> None:
        """Clears the card's overflow flag (``VexaClearOverflow``)."""
        self._call("VexaClearOverflow")

    def clear_l1_overflow_flag(self) -> None:
        """``VexaClearL1OverflowFlag``."""
        self._call("VexaClearL1OverflowFlag")

    def clear_sample_buffer(self) -> None:
        """Empties the card's sample buffer, then clears the L1 overflow flag
        (``VexaClearSampleBuffer``)."""
        self._call("VexaClearSampleBuffer")

    def data_available(self) -> int:
        """The number of whole records waiting in the card (``VexaDataAvailable``)."""
        return self._out("VexaDataAvailable", ctypes.c_uint32)

    def get_overflow_status(self) -> bool:
        """Whether the card's sample buffer has overflowed (``VexaGetOverflowStatus``)."""
        return bool(self._out("VexaGetOverflowStatus", ctypes.c_int32))

    def set_motor_power(self, motor: int, power: int) -> None:
        """Power 0 to 255 of motor 1 or 2; the other keeps its power (``VexaSetMotorPower``)."""
        bad = motor not in (1, 2) or not 0 <= power <= 255
        self._call("VexaSetMotorPower", motor, power, error=ArgumentError if bad else VexaError,
                   check=f"motor {motor}, power {power}: the motor is 1 or 2 and the power 0 to 255" if bad
                   else "the card stopped answering")

    def clear_encoder(self, selection: int = 3, flag: int = 1) -> None:
        """Clears encoder 1, 2 or both (``selection`` 3) (``VexaClearEncoder``); ``flag`` 0 adds
        bit 2 to the value sent."""
        bad = selection not in (1, 2, 3)
        self._call("VexaClearEncoder", selection, flag, error=ArgumentError if bad else VexaError,
                   check=f"selection {selection}: 1, 2 or 3 (both)" if bad else "the card stopped answering")

    def calibrate_encoder(self, encoder: int, zero_offset: int, counts_per_revolution: int) -> None:
        """Encoder 1 or 2's count at angle 0 and its counts per revolution (not 0), for the
        conversion of samples into angles (``VexaCalibrateEncoder``; sends nothing)."""
        bad = encoder not in (1, 2) or counts_per_revolution == 0
        self._call("VexaCalibrateEncoder", encoder, zero_offset, counts_per_revolution,
                   error=ArgumentError if bad else VexaError,
                   check=f"encoder {encoder}, {counts_per_revolution} counts per revolution: the encoder is 1 or 2 "
                         f"and the counts not 0" if bad else "the card stopped answering")

    def set_sample_div(self, divider: int) -> None:
        """Writes the sample divider (``VexaSetSampleDiv``)."""
        self._call("VexaSetSampleDiv", divider)

    def set_range_div(self, divider: int) -> None:
        """Writes the low 16 bits of the range divider (``VexaSetRangeDiv``)."""
        self._call("VexaSetRangeDiv", divider)

    def read_word(self, register: int) -> int:
        """A 16-bit card register (``VexaReadWord``)."""
        return self._out("VexaReadWord", ctypes.c_uint16, register)

    def write_word(self, register: int, value: int) -> None:
        """Writes a 16-bit card register (``VexaWriteWord``; low 16 bits of both)."""
        self._call("VexaWriteWord", register, value)

    def bench_pci_read(self, *words: int) -> np.ndarray:
        """The diagnostic bus read of seven 32-bit words: their 28-byte answer as 7 ``uint32``
        (``VexaBenchPciRead``)."""
        if len(words) != 7:
            raise ArgumentError("VexaBenchPciRead", None, f"{len(words)} words given: it sends seven")
        block = np.zeros(7, "<u4")
        self._call("VexaBenchPciRead", *words, block.ctypes.data_as(ctypes.POINTER(ctypes.c_uint32)))
        return block

    def get_dpc_read_time(self) -> np.ndarray:
        """The driver's transfer timing: its 28-byte answer as 7 ``uint32`` (``VexaGetDpcReadTime``)."""
        block = np.zeros(7, "<u4")
        self._call("VexaGetDpcReadTime", block.ctypes.data_as(ctypes.POINTER(ctypes.c_uint32)))
        return block

    # --- transfer, counter set-ups, calibration ---------------------------------------------

    def get_buffered_samples(self, n: int, *, wait_for_all: bool = False, out: np.ndarray | None = None) -> np.ndarray:
        """Up to ``n`` buffered records as an array of ``RAW_SAMPLE`` (``VexaGetBufferedSamples``):
        what one transfer delivers, or with ``wait_for_all`` all ``n`` (10 ms between transfers;
        after 500 empty transfers in a row, about 5 s, ``VexaTimeoutError``, whose ``samples``
        holds what came). The result is a view of ``out`` when given: a writable, contiguous
        ``RAW_SAMPLE`` array with room for ``n`` records (anything else raises ``ArgumentError``
        before the card is asked).

        The card's overflow flag is reported as an ``OverflowWarning``: records were lost before
        these; ``clear_overflow`` clears it."""
        samples, overflow = self._transfer(n, wait_for_all, out)
        if overflow:
            warnings.warn(OverflowWarning("the card's sample buffer has overflowed: records were lost"), stacklevel=2)
        return samples

    def _transfer(self, n: int, wait_for_all: bool, out: np.ndarray | None) -> tuple[np.ndarray, bool]:
        """One ``VexaGetBufferedSamples``: the records delivered, and whether the card's overflow
        flag was set."""
        if not 0 <= n <= MAX_TRANSFER_RECORDS:
            raise ArgumentError("VexaGetBufferedSamples", None, f"n = {n}: 0 to {MAX_TRANSFER_RECORDS} records")
        out = np.zeros(n, RAW_SAMPLE) if out is None else records_out(out, RAW_SAMPLE, n, "VexaGetBufferedSamples")
        count = ctypes.c_int32()
        try:
            result = self._call("VexaGetBufferedSamples", out.ctypes.data, n, ctypes.byref(count),
                                c.VEXA_WAIT_FOR_ALL if wait_for_all else 0,
                                error=VexaTimeoutError if wait_for_all else VexaError, check=(
                                    f"{count.value} of {n} records arrived before the card went quiet for 5 s (or a "
                                    f"transfer failed): check that sampling is enabled and the sensor streams to "
                                    f"the card (its cable, the laser, the sample period)" if wait_for_all else
                                    "the card refused the transfer"))
        except VexaError as e:
            e.samples = out[:count.value]
            raise
        return out[:count.value], result == RESULT_CONDITION

    def sampling_mode_init(self) -> None:
        """Loads the sampling set-up and empties the sample buffer, sampling disabled
        (``VexaSamplingModeInit``; at least 1.65 s)."""
        self._call("VexaSamplingModeInit")

    def calibrate(self) -> int:
        """Measures the fine counter's period and stores it as the cal value, which it returns
        (``VexaCalibrate``). An out-of-range value (accepted 600 to 1000) is stored all the same,
        and raises."""
        self._call("VexaCalibrate", check=lambda: (
            f"calibration out of range (cal value {self._cal_value_or_none()}, accepted 600 to 1000) or no "
            f"calibration records: check the card, or set a value measured before with set_cal_value"))
        return self.get_cal_value()

    def _cal_value_or_none(self):
        try:
            return self.get_cal_value()
        except VexaError:
            return None

    def get_cal_value(self) -> int:
        """The card's cal value, the fine counter's period in fine units (``VexaGetCalValue``)."""
        return self._out("VexaGetCalValue", ctypes.c_int32)

    def set_cal_value(self, value: int) -> None:
        """Stores any value as the cal value (``VexaSetCalValue``)."""
        self._call("VexaSetCalValue", value)

    # --- sample period and resolution -------------------------------------------------------

    def set_sample_period(self, period_us: int, f_value: int = 650, port: Port | None = None) -> None:
        """Sets the sensor's sample period (microseconds) and F value through ``port`` (None: the
        card's default port) and stores the resolution code that goes with them; on card model 1
        also writes the card's dividers (``VexaSetSamplePeriod``; at least 600 ms). A period
        outside the card model's accepted range (``get_min_sample_period`` to 9999999 us), which
        the library refuses storing and sending nothing, raises ``ArgumentError``."""
        chosen = port if port is not None else self.port
        if chosen is not None and not chosen.is_open:
            raise ClosedError("VexaSetSamplePeriod", None, f"the sensor's port COM{chosen.number} is closed")
        refused = False

        def check() -> str:
            nonlocal refused
            low = self.get_min_sample_period()
            if not low <= period_us <= MAX_SAMPLE_PERIOD_US:
                refused = True
                return (f"period {period_us} us lies outside {low} to {MAX_SAMPLE_PERIOD_US} us for card model "
                        f"{self.get_card_model()}")
            if chosen is None:
                return "no port to send the period through: pass port=, or open the card with a port"
            return "the card refused its dividers: check the card"
        try:
            self._call("VexaSetSamplePeriod", chosen.address if port is not None else None, f_value, period_us,
                       check=check)
        except VexaError as e:
            if refused:
                raise ArgumentError(e.function, e.result, e.check) from None
            raise

    def get_resolution(self, period_us: int, f_value: int = 650) -> int:
        """The resolution code this period and F value would give, storing nothing
        (``VexaGetResolution``)."""
        return self._out("VexaGetResolution", ctypes.c_int32, period_us, f_value)

    def get_min_sample_period(self) -> int:
        """The shortest sample period of the card's model, microseconds (``VexaGetMinSamplePeriod``)."""
        return self._out("VexaGetMinSamplePeriod", ctypes.c_int32)

    # --- range computation ------------------------------------------------------------------

    def process_samples(self, samples, out: np.ndarray | None = None) -> np.ndarray:
        """Converts raw samples into an array of ``PROCESSED_SAMPLE``, one for one
        (``VexaProcessSamples``): no Python work per sample.

        ``samples``: an array of ``RAW_SAMPLE`` or any buffer of whole 16-byte records (bytes,
        memoryview, ...). ``out``: a writable, contiguous ``PROCESSED_SAMPLE`` array to write
        into, at least as long (anything else raises ``ArgumentError``); else a new one. The
        result is ``out`` cut to the samples' length, every byte of it written: where the library
        leaves a record's memory as it was (the reserved bytes, ``uncorrectedRange`` of an invalid
        sample), the package writes 0, so that a reused array gives exactly what a new one gives.

        The library converts the samples in pieces of ``CONVERSION_PIECE`` records, each
        completed while it is still in the processor's cache; the card's settings are read at the
        start of each piece (a setting changed meanwhile by another thread applies from the next).

        A sample with the warning bit set is reported as a ``SampleWarning``; it is converted as
        usual (its ``status`` keeps the bit)."""
        raw = raw_samples(samples, "VexaProcessSamples")
        n = len(raw)
        out = np.empty(n, PROCESSED_SAMPLE) if out is None else records_out(out, PROCESSED_SAMPLE, n,
                                                                             "VexaProcessSamples", source=raw)
        result = out[:n] if len(out) != n else out
        stale = StaleBytes(result)
        raw_at, out_at = raw.ctypes.data, result.ctypes.data
        # The first piece through the checked call (a closed Card raises before the library is
        # called); the others straight through ctypes, their result checked as call() checks it
        # (the card closed meanwhile fails them).
        convert, index = self.library.VexaProcessSamples, self._index
        first = min(CONVERSION_PIECE, n)
        status = self._call("VexaProcessSamples", raw_at, out_at, first)
        warning = status == RESULT_CONDITION
        stale.clear(0, first)
        for start in range(first, n, CONVERSION_PIECE):
            stop = min(start + CONVERSION_PIECE, n)
            status = convert(index, raw_at + start * RAW_SAMPLE.itemsize, out_at + start * PROCESSED_SAMPLE.itemsize,
                             stop - start)
            if status == 0:
                raise self.library.failure("VexaProcessSamples", status)
            warning |= status == RESULT_CONDITION
            stale.clear(start, stop)
        if warning:
            warnings.warn(SampleWarning("some samples carry the sensor's warning bit (status bit 0)"), stacklevel=2)
        return result

    def stream(self, period_us: int | None = None, block: int = 4096, *, samples: int | None = None,
               queue: int = 4, f_value: int = 650, motor1: int = 26, motor2: int = 255) -> Stream:
        """The card's samples converted, ``block`` records at a time, as they arrive::

            with card.stream(period_us=100, block=4096) as blocks:
                for converted in blocks:        # arrays of PROCESSED_SAMPLE
                    ...

        Switches sampling on (the period in microseconds through the card's default port when
        given, the sampling set-up, laser, motor powers 0 to 255) and off again when the loop
        ends, breaks or raises; ``samples``: the records to take in all (None: no end), ``queue``:
        the blocks that may wait for the caller. See ``vexa.stream.Stream``."""
        return Stream(self, period_us, block, samples, queue, f_value, motor1, motor2)

    def load_calibration_data(self, path: str | os.PathLike) -> None:
        """Loads the calibration lookup file into the process-wide tables and its sample-rate
        offset into this card (``VexaLoadCalibrationData``)."""
        name = os.fsencode(path)
        if b"\0" in name:
            raise ArgumentError("VexaLoadCalibrationData", None, "the file name holds a zero byte")

        def check() -> str:
            if not os.path.isfile(path) or not os.access(path, os.R_OK):
                return f"cannot read the lookup file '{os.fsdecode(name)}': check the path"
            return (f"the lookup file '{os.fsdecode(name)}' was refused: it is of the older layout (its last value is "
                    f"no sample-rate offset from -20 to 20) or no lookup file")
        self._call("VexaLoadCalibrationData", name, check=check)


def raw2range(cal_value: int, sample, card_model: int = 0, *, library: Library | None = None) -> np.void:
    """Converts one raw sample into a ``RANGE_RECORD`` without a card (``VexaRaw2Range``), with
    the cal value's low 16 bits, scaled as card model 0 or 1. ``sample``: a ``RAW_SAMPLE`` record
    or 16 bytes."""
    raw = raw_samples(np.asarray(sample, RAW_SAMPLE).reshape(1) if isinstance(sample, np.void) else sample,
                      "VexaRaw2Range")
    if len(raw) != 1:
        raise ArgumentError("VexaRaw2Range", None, f"{len(raw)} samples given: it converts one")
    record = np.zeros(1, RANGE_RECORD)
    lib = library if library is not None else load_library()
    lib.call("VexaRaw2Range", cal_value, raw.ctypes.data, record.ctypes.data, 0 if card_model == 0 else 1)
    return record[0]


def add_func(value: int, *, library: Library | None = None) -> int:
    """``value`` + 42 with 32-bit wrap-around (``VexaAddFunc``): a check that the library answers."""
    return (library if library is not None else load_library()).call("VexaAddFunc", value)
