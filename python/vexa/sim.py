"""The simulated card and sensor's control API (``vexa_sim.h``), so that a script or a test runs
without hardware, on builds with the simulator (the native build, and the Windows DLL built with
``VEXA_SIMULATOR=ON``); elsewhere every function raises ``NotSimulatedError``.

Typical set-up, before the ordinary road of ``Port``, ``Card`` and their methods::

    vexa.sim.set_scene(vexa.sim.SCENE_WALL, 2500.0)  # a flat wall 2.5 m ahead
    vexa.sim.attach_sensor(1)                         # the simulated sensor is COM1
    vexa.sim.use_virtual_clock()                      # pauses and sampling take no real time

Distances are in millimetres, angles in radians, times in milliseconds, temperatures in degrees
Celsius. The functions work on the library ``vexa.load_library()`` finds.
"""

from __future__ import annotations

import ctypes
import os
from pathlib import Path

from . import constants as c
from ._library import _source_root, load_library
from .errors import ArgumentError
from .records import raw_samples

BUFFER_CAPACITY = c.VEXA_SIM_BUFFER_CAPACITY  # records the card's buffer holds
CARD_COUNT = c.VEXA_SIM_CARD_COUNT  # the simulated cards, 0 to CARD_COUNT - 1
SCENE_ROOM, SCENE_WALL, SCENE_EMPTY = c.VEXA_SIM_SCENE_ROOM, c.VEXA_SIM_SCENE_WALL, c.VEXA_SIM_SCENE_EMPTY
AXIS1_MAX_REV_PER_S, AXIS2_MAX_REV_PER_S = c.VEXA_SIM_AXIS1_MAX_REV_PER_S, c.VEXA_SIM_AXIS2_MAX_REV_PER_S
MAX_RANGE_MM = c.VEXA_SIM_MAX_RANGE_MM

_BAD_ARGUMENTS = "the simulator refused the arguments: check them against vexa_sim.h"


def _call(name: str, *args, check: str = _BAD_ARGUMENTS) -> int:
    return load_library().call(name, *args, check=check, error=ArgumentError)


# --- the card ---------------------------------------------------------------------------------

def reset() -> None:
    """Every card given back and bare: bound to no handle, present, firmware word 1, registers
    0, buffer empty, no faults, request counters 0, fine-counter period 800, no scanner behind
    it; the clock real; card 0 selected. A card opened before the reset fails its requests, as
    one taken out of the machine, until it is closed; the next open binds card 0 again."""
    _call("VexaSimReset")


def select_card(card: int) -> None:
    """The simulated card (0 to ``CARD_COUNT`` - 1) the other functions act on."""
    _call("VexaSimSelectCard", card)


def selected_card() -> int:
    """The card the other functions act on."""
    return _call("VexaSimSelectedCard")


def set_present(present: bool) -> None:
    """False: the open that would bind this card fails, as with the driver not loaded."""
    _call("VexaSimSetPresent", 1 if present else 0)


def set_firmware_word(word: int) -> None:
    """The firmware word the card reports: 0 for card model 0, 1 for model 1."""
    _call("VexaSimSetFirmwareWord", word)


def fail_request(code: int, after: int = 0, times: int = 1) -> None:
    """After ``after`` more successes, the next ``times`` requests with this control code fail."""
    _call("VexaSimFailRequest", code, after, times)


def request_count(code: int) -> int:
    """Requests with this control code since reset, failed ones included."""
    return _call("VexaSimRequestCount", code)


def last_request_input(code: int, size: int = 64) -> bytes | None:
    """Up to ``size`` input bytes of the last request with this code; None if there was none."""
    buffer = ctypes.create_string_buffer(max(size, 1))
    if not _call("VexaSimLastRequestInput", code, ctypes.addressof(buffer), size):
        return None
    return buffer.raw[:size]


def get_register(register: int) -> int:
    """The last value written to a card register (0 if never written)."""
    value = ctypes.c_ushort()
    _call("VexaSimGetRegister", register, ctypes.byref(value))
    return value.value


def queue_samples(samples) -> None:
    """Appends records (``RAW_SAMPLE`` array or buffer of 16-byte records) to the card's buffer."""
    raw = raw_samples(samples, "VexaSimQueueSamples")
    _call("VexaSimQueueSamples", raw.ctypes.data if len(raw) else None, len(raw))


def set_read_limit(records: int) -> None:
    """At most this many records per transfer; 0: no limit."""
    _call("VexaSimSetReadLimit", records)


def set_overflow(flag: bool) -> None:
    """The card's overflow flag."""
    _call("VexaSimSetOverflow", 1 if flag else 0)


def use_virtual_clock(on: bool = True) -> None:
    """Pauses advance a virtual clock instead of sleeping (sampling follows the same clock)."""
    _call("VexaSimUseVirtualClock", 1 if on else 0)


def elapsed_ms() -> int:
    """Milliseconds paused since reset, virtual or real."""
    return _call("VexaSimElapsedMs")


def set_fine_counter_period(period: int) -> None:
    """The period of the card's fine counter in fine units (default 800, at most 8191)."""
    _call("VexaSimSetFineCounterPeriod", period)


def device_open_count() -> int:
    """Opens of the simulated device not yet closed."""
    return _call("VexaSimDeviceOpenCount")


def map_com_port(number: int, path: str | os.PathLike | None) -> None:
    """Puts a serial device (a tty or pseudo-terminal) behind COM``number``; None takes it away.
    With the simulated cards a COM number reaches the host's serial devices only so: one with
    neither a sensor nor a mapped device is no port. Native build only."""
    _call("VexaSimMapComPort", number, os.fsencode(path) if path is not None else None)


# --- the scanner and sensor -------------------------------------------------------------------

def set_scene(kind: int = SCENE_ROOM, distance_mm: float = 3000.0) -> None:
    """Powers the scanner on looking at ``SCENE_ROOM`` (distance ignored), ``SCENE_WALL`` at
    ``distance_mm`` ahead or ``SCENE_EMPTY``: axes at angle 0 and standing, encoders 0, the sensor's power-up
    settings, nothing received."""
    _call("VexaSimSetScene", kind, float(distance_mm))


def set_scene_rates(invalid_share: float, warning_share: float) -> None:
    """Shares (0 to 1) of returns lost and of samples with the warning bit set."""
    _call("VexaSimSetSceneRates", float(invalid_share), float(warning_share))


def set_scene_temperature(celsius: float) -> None:
    """The sensor's temperature, 5.35 to 158.9 degrees C."""
    _call("VexaSimSetSceneTemperature", float(celsius))


def set_range_noise(sigma_mm: float) -> None:
    """Standard deviation of the range noise, 0 to 1000 mm."""
    _call("VexaSimSetRangeNoise", float(sigma_mm))


def scene_true_range(angle1: float, angle2: float) -> float | None:
    """The scene's true range along the beam at these axis angles, mm; None where there is no
    return."""
    value = ctypes.c_double()
    if not _call("VexaSimSceneTrueRange", float(angle1), float(angle2), ctypes.byref(value)):
        return None
    return value.value


def get_axis_angles() -> tuple[float, float]:
    """The axes' angles now (radians, unbounded): (pan, tilt)."""
    a1, a2 = ctypes.c_double(), ctypes.c_double()
    _call("VexaSimGetAxisAngles", ctypes.byref(a1), ctypes.byref(a2))
    return a1.value, a2.value


def set_encoder_resolution(counts_per_rev1: int = 0, counts_per_rev2: int = 0) -> None:
    """Counts per revolution of the two encoders (default 2000 each); 0 keeps a value."""
    _call("VexaSimSetEncoderResolution", counts_per_rev1, counts_per_rev2)


def attach_sensor(com_number: int = 1) -> None:
    """Makes COM``com_number`` the simulated sensor's link, in process, and powers the scanner on
    with the scene last set (the room if none)."""
    _call("VexaSimAttachSensor", com_number)


def sensor_send(com_number: int, data: bytes, after_ms: int = 0) -> None:
    """Queues bytes on the sensor's side of COM``com_number``, arriving ``after_ms``
    milliseconds from now on the simulator's clock."""
    buffer = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
    _call("VexaSimSensorSend", com_number, ctypes.addressof(buffer), len(data), after_ms,
          check=f"no simulated sensor on COM{com_number}")


def sensor_received() -> bytes:
    """Every byte the sensor received since it was powered on."""
    n = _call("VexaSimSensorReceived", None, 0)
    buffer = ctypes.create_string_buffer(max(n, 1))
    n = min(n, _call("VexaSimSensorReceived", ctypes.addressof(buffer), n))
    return buffer.raw[:n]


def get_sensor_state() -> tuple[int, int, bool]:
    """The sensor's sample period (us), F value and whether it is in card data mode."""
    period, f_value, data_mode = ctypes.c_uint32(), ctypes.c_int32(), ctypes.c_int32()
    _call("VexaSimGetSensorState", ctypes.byref(period), ctypes.byref(f_value), ctypes.byref(data_mode))
    return period.value, f_value.value, bool(data_mode.value)


LOOKUP_NAME = "qv7200-sim.lut"


def lookup_file() -> Path:
    """The path of the simulated sensor's lookup file, to load with
    ``Card.load_calibration_data``: the package's own copy (a wheel carries it beside the
    modules), else the one of the source tree the package lives in or was installed from
    (``data/qv7200-sim.lut``). Needs no library. ``FileNotFoundError`` when there is neither:
    ``write_lookup_file`` then writes one."""
    places = [Path(__file__).resolve().parent / LOOKUP_NAME]
    root = _source_root()
    if root is not None:
        places.append(root / "data" / LOOKUP_NAME)
    for place in places:
        if place.is_file():
            return place
    raise FileNotFoundError(f"no {LOOKUP_NAME} (tried {', '.join(map(str, places))}): write one with "
                            f"vexa.sim.write_lookup_file(path)")


def write_lookup_file(path: str | os.PathLike) -> None:
    """Writes the lookup file of the simulated sensor (what data/qv7200-sim.lut holds)."""
    _call("VexaSimWriteLookupFile", os.fsencode(path), check=f"cannot write '{os.fspath(path)}'")

