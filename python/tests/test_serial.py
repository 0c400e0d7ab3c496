"""Port transfers on a pseudo-terminal behind a COM number: what the device sends arrives as
bytes and lines, what the port writes reaches the device."""

from __future__ import annotations

import os
import sys
import tty

import pytest

import vexa

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="pseudo-terminals are POSIX")


@pytest.fixture
def device(sim):
    """COM9 opened on the follower side of a pseudo-terminal; yields (port, leader fd). The real
    clock: the bytes a test writes take real time through the terminal, which a virtual clock's
    time-outs would not wait for (the readers wait 10 ms at a time, only until the bytes are in)."""
    sim.use_virtual_clock(False)
    leader, follower = os.openpty()
    tty.setraw(leader)
    sim.map_com_port(9, os.ttyname(follower))
    try:
        with vexa.Port(9, 115200) as port:
            yield port, leader
    finally:
        sim.map_com_port(9, None)
        os.close(follower)
        os.close(leader)


def _send(fd: int, data: bytes) -> None:
    os.write(fd, data)


def test_lines_and_bytes_arrive(device):
    port, leader = device
    _send(leader, b"AB\r\nC\rD\nrest")
    assert port.read_line() == b"AB"
    assert port.read_line(strip_cr=False) == b"C\rD"
    assert port.read_bytes(4) == b"rest"
    _send(leader, b"ABCDEF\n")
    assert port.read_line(max_length=4) == b"ABCD"  # the rest of the line stays queued
    assert port.read_line() == b"EF"
    _send(leader, b"\n")
    assert port.read_line() == b""
    _send(leader, b"0123456789")
    assert port.read(4, wait=True) == b"0123"
    assert port.read(100) == b"456789"  # what is queued, without waiting
    assert port.read(4) == b""


def test_writes_reach_the_device(device):
    port, leader = device
    port.send_str("S1000\n")
    port.write(bytearray(b"\x00\xff"))
    port.write(b"")
    assert port.send_binary(b"\xff\x01") == 256
    expected = b"S1000\n\x00\xff\xff\x01"
    got = b""
    while len(got) < len(expected):
        got += os.read(leader, 64)
    assert got == expected


def test_purge_discards_what_is_queued(device, sim):
    port, leader = device
    _send(leader, b"stale")
    assert port.read(1, wait=True) == b"s"
    port.purge()
    assert port.read(8) == b""
    with pytest.raises(vexa.ArgumentError):
        port.send_str("a\0b")
