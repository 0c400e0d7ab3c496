"""``Stream``: a card's samples as converted blocks while they arrive (``Card.stream``)."""

from __future__ import annotations

import queue as queues
import threading
import warnings
from typing import Protocol

import numpy as np

from . import constants as c
from ._closing import Closing
from .errors import ArgumentError, ClosedError, OverflowWarning
from .records import RAW_SAMPLE


class Card(Protocol):
    """What a stream asks of its card (``vexa.Card`` is one): named here rather than imported, so
    that the package's modules import one another in one direction only."""

    number: int

    def set_sample_period(self, period_us: int, f_value: int = 650) -> None: ...
    def sampling_mode_init(self) -> None: ...
    def sampling_enable(self) -> None: ...
    def sampling_disable(self) -> None: ...
    def laser_on(self) -> None: ...
    def laser_off(self) -> None: ...
    def set_motor_power(self, motor: int, power: int) -> None: ...
    def clear_overflow(self) -> None: ...
    def process_samples(self, samples: np.ndarray) -> np.ndarray: ...
    def _transfer(self, n: int, wait_for_all: bool, out: np.ndarray | None) -> tuple[np.ndarray, bool]: ...

_END = object()  # the reader's last word: it has stopped


class Stream(Closing):
    """Switches the card on (``set_sample_period`` when a period is given, ``sampling_mode_init``,
    the laser, motor powers ``motor1`` and ``motor2``, ``sampling_enable``) and yields its samples
    converted (``process_samples``), ``block`` records at a time, as they arrive, until
    ``samples`` records have come (None: until the loop ends). A thread of its own takes the
    records from the card while the caller works on a block; at most ``queue`` blocks wait for
    the caller, and a caller slower than the card stops the taking, so memory stays bounded and
    the card's buffer overflows instead (an ``OverflowWarning`` with the next block; the flag is
    cleared). The lookup file, the cal value and the encoders are the card's as set before.

    Sampling, motors and laser are switched off again when the stream is closed: at the end of
    the samples, when a call fails (its error is raised from the loop), on ``close()``, at the
    end of a ``with`` block, on Ctrl-C (``KeyboardInterrupt``) while the loop waits for a block,
    or when a loop left early lets go of the stream. The records are taken in transfers that
    last at most one transfer pause (10 ms; one sample period where the period is longer), so
    that a close is done within one pause however long a block takes to fill: the transfer
    under way ends, then sampling, motors and laser are switched off, then the thread ends.
    Units: the period in microseconds, powers 0 to 255, ``block`` and ``samples`` in records."""

    def __init__(self, card: Card, period_us: int | None, block: int, samples: int | None, queue: int,
                 f_value: int, motor1: int, motor2: int):
        self._card = card
        self._on = False
        self._closed = False
        self._reader: _Reader | None = None
        if not 1 <= block <= c.VEXA_MAX_TRANSFER_RECORDS or queue < 1 or (samples is not None and samples < 0):
            raise ArgumentError("VexaGetBufferedSamples", None, f"block {block}, queue {queue}, samples {samples}: "
                                f"a block of 1 to {c.VEXA_MAX_TRANSFER_RECORDS} records, a queue of 1 block or "
                                f"more, samples 0 or more (or None)")
        try:
            if period_us is not None:
                card.set_sample_period(period_us, f_value)
            card.sampling_mode_init()
            self._on = True
            card.laser_on()
            card.set_motor_power(1, motor1)
            card.set_motor_power(2, motor2)
            card.sampling_enable()
        except BaseException:
            self.close()
            raise
        self._reader = _Reader(card, block, samples, queue)

    def __iter__(self) -> Stream:
        return self

    def __next__(self) -> np.ndarray:
        try:
            item = self._reader.take() if not self._closed else _END
        except BaseException:  # Ctrl-C while waiting for a block
            self.close()
            raise
        if item is _END:
            self.close()
            raise StopIteration
        if isinstance(item, BaseException):
            self.close()
            raise item
        raw, overflow = item
        if overflow:
            warnings.warn(OverflowWarning("the card's sample buffer overflowed before this block: records were lost"),
                          stacklevel=2)
        try:
            return self._card.process_samples(raw)
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        """Stops taking records once the transfer under way has ended (within one transfer
        pause), switches sampling, motors and laser off, then ends the reader thread. Blocks
        that had arrived and were not taken are dropped. A second close does nothing."""
        if self._closed:
            return
        self._closed = True
        if self._reader is not None:
            self._reader.halt()
        try:
            if self._on:
                self._switch_off()
        finally:
            if self._reader is not None:
                self._reader.stop()

    def _switch_off(self) -> None:
        card, failure = self._card, None
        for step in (card.sampling_disable, lambda: card.set_motor_power(1, 0), lambda: card.set_motor_power(2, 0),
                     card.laser_off):
            try:
                step()
            except ClosedError:  # closing the card reset it: everything is off
                return
            except Exception as e:  # noqa: BLE001 - the other steps still run; the first failure is raised
                failure = failure or e
        if failure is not None:
            raise failure


class _Reader:
    """The thread that takes the records from the card and hands them on, ``block`` at a time,
    through the bounded queue, then ``_END``; a failure is handed on as the exception. Each
    transfer takes what has arrived at once, or, when nothing has, waits for one record (the
    library pauses 10 ms between its tries): none outlasts one transfer pause (one sample period
    at periods longer than that), and ``halt`` waits for the one under way. It holds no
    reference to its ``Stream``, which can so be let go of (and closed) while the thread runs."""

    def __init__(self, card: Card, block: int, samples: int | None, queue: int):
        self.card, self.block, self.left = card, block, samples
        self.queue: queues.Queue = queues.Queue(queue)
        self.stopping = threading.Event()
        self.transferring = threading.Lock()  # held through each transfer and the check before it
        self.ended = False  # _END taken
        self.thread = threading.Thread(target=self.run, name=f"vexa card {card.number} stream", daemon=True)
        self.thread.start()

    def run(self) -> None:
        try:
            while self.left != 0:
                n = self.block if self.left is None else min(self.block, self.left)
                got = self._fill(np.empty(n, RAW_SAMPLE))
                if got is None:
                    break
                if self.left is not None:
                    self.left -= len(got[0])
                self.queue.put(got)
        except BaseException as e:  # noqa: BLE001 - handed to the loop, which raises it
            self.queue.put(e)
        finally:
            self.queue.put(_END)

    def _fill(self, block: np.ndarray) -> tuple[np.ndarray, bool] | None:
        """``block`` filled by transfers in pieces, with whether the card's overflow flag was set
        (and cleared) meanwhile; None when halted first."""
        have, overflow = 0, False
        while have < len(block):
            with self.transferring:
                if self.stopping.is_set():
                    return None
                raw, flag = self.card._transfer(len(block) - have, False, block[have:])
                if len(raw) == 0:
                    raw, flag = self.card._transfer(1, True, block[have:])
                if flag:
                    self.card.clear_overflow()
            have += len(raw)
            overflow |= flag
        return block, overflow

    def take(self):
        """The next block (raw records, overflow flag), exception or ``_END``; waits for it."""
        item = self.queue.get()
        self.ended = self.ended or item is _END
        return item

    def halt(self) -> None:
        """No transfer after the one under way, which this waits for (one transfer pause at most)."""
        with self.transferring:
            self.stopping.set()

    def stop(self) -> None:
        """Ends the thread, halted first: at most one more block is handed on, and taking from
        the queue keeps its way free."""
        self.halt()
        while not self.ended:
            self.take()
        self.thread.join()
