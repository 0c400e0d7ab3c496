"""A closed card or port refuses further use cleanly: ClosedError naming the function, nothing
sent to the card, and never a call on another card opened into the old slot."""

from __future__ import annotations

import inspect

import numpy as np
import pytest

import vexa
from vexa import constants as c

# Arguments for every public method of Card that calls the library.
CARD_CALLS = {
    "reset_board": (), "get_fpga_version": (), "get_card_model": (), "laser_on": (), "laser_off": (),
    "sampling_enable": (), "sampling_disable": (), "set_sample_en_bit": (), "enable_interrupts": (),
    "disable_interrupts": (), "set_poll_mode": (True,), "clear_overflow": (), "clear_l1_overflow_flag": (),
    "clear_sample_buffer": (), "data_available": (), "get_overflow_status": (), "set_motor_power": (1, 10),
    "clear_encoder": (3,), "calibrate_encoder": (1, 0, 2000), "set_sample_div": (100,), "set_range_div": (10,),
    "read_word": (5,), "write_word": (5, 1), "bench_pci_read": (1, 2, 3, 4, 5, 6, 7), "get_dpc_read_time": (),
    "get_buffered_samples": (4,), "sampling_mode_init": (), "calibrate": (), "get_cal_value": (),
    "set_cal_value": (800,), "set_sample_period": (1000,), "get_resolution": (1000,),
    "get_min_sample_period": (), "process_samples": (np.zeros(2, vexa.RAW_SAMPLE),),
    "load_calibration_data": ("data/qv7200-sim.lut",), "stream": (100,),
}
PORT_CALLS = {"purge": (), "read": (4,), "ascii_read": (4,), "read_line": (), "read_bytes": (4,),
              "write": (b"x",), "send_str": ("S100\n",), "send_binary": (b"\x01",)}


def _public_methods(cls) -> set[str]:
    return {n for n, f in inspect.getmembers(cls, inspect.isfunction) if not n.startswith("_") and n != "close"}


def test_the_tables_cover_every_method():
    assert _public_methods(vexa.Card) == set(CARD_CALLS)
    assert _public_methods(vexa.Port) == set(PORT_CALLS)


def test_closed_card_refuses_every_call_and_never_reaches_the_next_card(scanner):
    with vexa.Port(1) as port:
        old = vexa.Card(0, port)
        slot = old.index
        old.close()
        old.close()  # a second close does nothing
        with vexa.Card(0, port) as new:
            assert new.index == slot  # the old card's slot holds another card now
            sent = {code: scanner.request_count(code) for code in (c.IOCTL_RESET_BOARD, c.IOCTL_LASER_ON,
                                                                    c.IOCTL_WRITE_WORD, c.IOCTL_READ_SAMPLES)}
            for name, args in CARD_CALLS.items():
                with pytest.raises(vexa.ClosedError) as raised:
                    getattr(old, name)(*args)
                assert raised.value.function.startswith("Vexa") and "closed" in str(raised.value), name
            assert {code: scanner.request_count(code) for code in sent} == sent
            assert not old.is_open and new.is_open
            with pytest.raises(vexa.ClosedError):
                old.index
            new.laser_on()
            assert scanner.request_count(c.IOCTL_LASER_ON) == sent[c.IOCTL_LASER_ON] + 1


def test_closed_port_refuses_every_call(scanner):
    port = vexa.Port(1)
    port.close()
    port.close()
    assert not port.is_open and not port.connected
    for name, args in PORT_CALLS.items():
        with pytest.raises(vexa.ClosedError) as raised:
            getattr(port, name)(*args)
        assert "COM1 is closed" in str(raised.value), name


def test_card_refuses_a_closed_port(scanner):
    port = vexa.Port(1)
    with vexa.Card(0, port) as card:
        port.close()
        received = scanner.sensor_received()
        with pytest.raises(vexa.ClosedError) as raised:
            card.set_sample_period(1000)  # through the card's default port
        assert raised.value.function == "VexaSetSamplePeriod"
        assert scanner.sensor_received() == received
    with pytest.raises(vexa.ClosedError):
        vexa.Card(0, port)


def test_with_blocks_close_on_the_way_out_of_an_error(scanner):
    with pytest.raises(RuntimeError):
        with vexa.Port(1) as port, vexa.Card(0, port) as card:
            raise RuntimeError("the script failed")
    assert not card.is_open and not port.is_open and scanner.device_open_count() == 0


def test_sample_period_goes_through_the_default_port_or_the_one_given(scanner):
    with vexa.Port(1) as port:
        with vexa.Card(0, port) as card:
            card.set_sample_period(1000, f_value=600)
            assert scanner.get_sensor_state() == (1000, 600, True)
        with vexa.Card(0) as card:
            with pytest.raises(vexa.VexaError) as raised:
                card.set_sample_period(2000)  # no port at all: the settings are stored, nothing is sent
            assert "no port" in str(raised.value)
            card.set_sample_period(2000, port=port)
            assert scanner.get_sensor_state()[0] == 2000
            assert scanner.sensor_received().endswith(b"DA1T2X3S2000\nF650\n")


def test_the_simulated_sensors_lookup_file_is_found_and_loads(sim, tmp_path, monkeypatch):
    """From the sources the package finds data/qv7200-sim.lut; a copy beside the modules (as a
    wheel carries it) comes first."""
    from conftest import LOOKUP

    found = vexa.sim.lookup_file()
    assert found.samefile(LOOKUP)
    with vexa.Card(0) as card:
        card.load_calibration_data(found)
    package = tmp_path / "vexa"
    package.mkdir()
    (package / vexa.sim.LOOKUP_NAME).write_bytes(LOOKUP.read_bytes())
    monkeypatch.setattr(vexa.sim, "__file__", str(package / "sim.py"))
    assert vexa.sim.lookup_file() == package / vexa.sim.LOOKUP_NAME
