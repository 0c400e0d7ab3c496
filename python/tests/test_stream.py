"""Card.stream: the road's records block by block as they arrive, and the card switched off
however the loop ends."""

from __future__ import annotations

import signal
import threading
import warnings

import numpy as np
import pytest

import vexa
from vexa import constants as c
from conftest import LOOKUP
from test_road import CHUNK, SAMPLES, python_road

pytestmark = pytest.mark.filterwarnings("ignore::vexa.SampleWarning")  # the room's samples carry some


def _set_up(card, port):
    """The road's set-up before the sampling set-up, as python_road takes it."""
    card.load_calibration_data(LOOKUP)
    card.set_sample_period(100, f_value=650, port=port)
    card.calibrate()
    card.clear_encoder(3, 1)
    card.calibrate_encoder(1, 0, 2000)
    card.calibrate_encoder(2, 0, 2000)


def _switched_off(sim, before: dict[int, int]) -> bool:
    """Sampling disabled and laser off since ``before`` (request counts), both motors at 0."""
    return (sim.request_count(c.IOCTL_SAMPLING_DISABLE) > before[c.IOCTL_SAMPLING_DISABLE] and
            sim.request_count(c.IOCTL_LASER_OFF) > before[c.IOCTL_LASER_OFF] and sim.get_register(3) == 0)


def _counts(sim) -> dict[int, int]:
    return {code: sim.request_count(code) for code in (c.IOCTL_SAMPLING_DISABLE, c.IOCTL_LASER_OFF)}


@pytest.fixture
def card(scanner):
    with vexa.Port(1, 9600) as port, vexa.Card(0, port) as card:
        _set_up(card, port)
        yield card


def test_stream_gives_the_roads_records_and_switches_off(library, sim):
    _, expected, _, _ = python_road(sim)
    library.VexaDllInit()
    sim.reset()
    sim.set_scene(sim.SCENE_ROOM, 3000.0)
    sim.use_virtual_clock()
    sim.attach_sensor(1)
    threads = threading.active_count()
    with vexa.Port(1, 9600) as port, vexa.Card(0, port) as card, warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.SampleWarning)
        _set_up(card, port)
        before = _counts(sim)
        with card.stream(block=CHUNK, samples=SAMPLES) as blocks:
            assert sim.get_register(3) == 255 * 256 + 26  # the motors run
            got = list(blocks)
        assert [len(b) for b in got] == [CHUNK] * (SAMPLES // CHUNK) + [SAMPLES % CHUNK]
        assert all(b.dtype == vexa.PROCESSED_SAMPLE for b in got)
        assert np.concatenate(got).tobytes() == expected.tobytes()
        assert _switched_off(sim, before) and threading.active_count() == threads


def _leave_by_break(stream):
    for _ in stream:
        break


def _leave_by_error(stream):
    with pytest.raises(RuntimeError):
        for _ in stream:
            raise RuntimeError("the caller's work failed")


def _leave_by_with(stream):
    with stream as blocks:
        next(blocks)


@pytest.mark.parametrize("leave", [_leave_by_break, _leave_by_error, _leave_by_with],
                         ids=["break", "error in the loop", "end of with"])
def test_a_loop_left_early_switches_the_card_off(card, scanner, leave):
    """A stream without end, its reader thread taking blocks ahead: gone once the loop is left."""
    threads = threading.active_count()
    before = _counts(scanner)
    leave(card.stream(block=500, queue=2))
    assert _switched_off(scanner, before) and threading.active_count() == threads
    card.laser_on()  # the card still answers


def test_a_failed_transfer_is_raised_from_the_loop_after_the_blocks_before_it(card, scanner):
    scanner.fail_request(c.IOCTL_READ_SAMPLES, after=12)  # a few blocks' worth of transfers
    before = _counts(scanner)
    got = []
    with pytest.raises(vexa.VexaError) as raised:
        for block in card.stream(block=300, samples=30000):
            got.append(len(block))
    assert raised.value.function == "VexaGetBufferedSamples" and 0 < len(got) < 100 and set(got) == {300}
    assert _switched_off(scanner, before)


def test_an_overflow_comes_with_the_next_block_and_is_cleared(card, scanner):
    scanner.set_overflow(True)
    cleared = scanner.request_count(c.IOCTL_CLEAR_OVERFLOW)
    with pytest.warns(vexa.OverflowWarning):
        blocks = list(card.stream(block=200, samples=400))
    assert [len(b) for b in blocks] == [200, 200]
    assert scanner.request_count(c.IOCTL_CLEAR_OVERFLOW) == cleared + 1 and not card.get_overflow_status()


@pytest.mark.parametrize("kw", [{"block": 0}, {"queue": 0}, {"samples": -1}])
def test_stream_refuses_what_it_cannot_take(card, scanner, kw):
    before = _counts(scanner)
    with pytest.raises(vexa.ArgumentError):
        card.stream(**kw)
    assert _counts(scanner) == before and scanner.get_register(3) == 0  # nothing switched on


def test_a_slow_loop_stops_the_taking_at_the_queues_bound(card, scanner, monkeypatch):
    """Each time the reader would wait to hand a block on, it has taken exactly the blocks the
    loop took, the ``queue`` waiting, and the one in its hand: no more records are taken from the
    card than the loop can be given, however slow it is."""
    queue, taken_records, blocked = 2, [0], threading.Event()
    transfer = card._transfer

    def counted(*args):
        raw, overflow = transfer(*args)
        taken_records[0] += len(raw)
        return raw, overflow

    class WatchedQueue(vexa.stream.queues.Queue):
        def put(self, item, block=True, timeout=None):
            if self.full():
                blocked.set()
            super().put(item, block, timeout)

    monkeypatch.setattr(card, "_transfer", counted)
    monkeypatch.setattr(vexa.stream.queues, "Queue", WatchedQueue)
    with card.stream(block=200, queue=queue) as blocks:
        for taken in range(4):
            assert blocked.wait(10), f"the reader never waited for the loop (it took {taken_records[0]} records)"
            assert taken_records[0] == (taken + queue + 1) * 200
            blocked.clear()
            assert len(next(blocks)) == 200


def _leave_by_close(stream):
    next(stream)
    stream.close()


def _leave_by_ctrl_c(stream):
    with pytest.raises(KeyboardInterrupt), stream as blocks:
        next(blocks)
        signal.raise_signal(signal.SIGINT)  # Python's own handler: KeyboardInterrupt in the loop
        next(blocks)


@pytest.mark.parametrize("leave", [_leave_by_close, _leave_by_break, _leave_by_error, _leave_by_with, _leave_by_ctrl_c],
                         ids=["close", "break", "error in the loop", "end of with", "Ctrl-C"])
def test_a_stream_ends_within_one_transfer_pause_however_long_its_block_takes(card, scanner, leave, monkeypatch):
    """Blocks of 2 s each at 100 us, on the virtual clock (whose milliseconds are the card's):
    every transfer lasts at most one pause of 10 ms, none begins once the loop is left, and the
    card is off and the reader gone when leaving returns, however the loop is left."""
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("Ctrl-C reaches the main thread alone")
    threads = threading.active_count()
    before = _counts(scanner)
    transfer, durations, left, late = card._transfer, [], [], []

    def timed(*args):
        if left:
            late.append(args)
        start = scanner.elapsed_ms()
        got = transfer(*args)
        durations.append(scanner.elapsed_ms() - start)
        return got

    monkeypatch.setattr(card, "_transfer", timed)
    halt = vexa.stream._Reader.halt

    def halted(reader):
        halt(reader)
        left.append(True)

    monkeypatch.setattr(vexa.stream._Reader, "halt", halted)
    leave(card.stream(block=20000, queue=1))
    assert left, "the stream was never halted"
    assert _switched_off(scanner, before) and threading.active_count() == threads
    assert sum(durations) >= 2000, durations  # what ran: a whole block of 2 s came in pieces
    assert max(durations) <= 10 + _switch_off_ms(card, scanner), f"a transfer of {max(durations)} ms"
    assert not late, f"transfers after the loop was left: {late}"


def _switch_off_ms(card, scanner) -> int:
    """What switching sampling, motors and laser off takes on the card's clock."""
    start = scanner.elapsed_ms()
    card.sampling_disable()
    card.set_motor_power(1, 0)
    card.set_motor_power(2, 0)
    card.laser_off()
    return scanner.elapsed_ms() - start
