"""vexa: the Vexa interface card and its QV7200 laser range sensor from Python.

A pure-Python layer (ctypes and numpy) over the shared library ``libvexa.so`` / ``vexa.dll``::

    import vexa
    with vexa.Port(1) as port, vexa.Card(0, port) as card:
        card.load_calibration_data("data/qv7200-sim.lut")
        card.set_sample_period(100)            # microseconds
        card.calibrate()
        ...
        raw = card.get_buffered_samples(4096, wait_for_all=True)   # numpy array of RAW_SAMPLE
        converted = card.process_samples(raw)                      # numpy array of PROCESSED_SAMPLE
        xyz = vexa.points(converted)                               # (N, 3) metres: x ahead, y left, z up

``Card`` and ``Port`` are context managers with the card and port functions as methods
(``Card.stream`` yields converted blocks as they arrive); ``vexa.read_recording`` reads a
``vexa-scan --raw`` recording back; ``vexa.points`` gives the valid samples' points;
``vexa.sim`` drives the simulated card and sensor; ``vexa.records`` holds the records as numpy
dtypes; every failure raises a ``VexaError`` that names the C function, its result and what to
check (``vexa.errors``). ``load_library`` says where the library is looked for; every C function
is also reachable by its own name on the ``Library`` it returns.
"""

from . import constants, errors, geometry, records, sim
from ._library import Library, candidates, load_library
from ._prototypes import PROTOTYPES
from .card import Card, add_func, raw2range
from .errors import (ArgumentError, ClosedError, LibraryNotFoundError, NotSimulatedError, OverflowWarning,
                     RecordingError, RecordingWarning, SampleWarning, VexaError, VexaTimeoutError, VexaWarning)
from .geometry import points
from .recording import Recording, read_recording
from .stream import Stream
from .port import PURGE_ALL, PURGE_RXABORT, PURGE_RXCLEAR, PURGE_TXABORT, PURGE_TXCLEAR, Port
from .records import PORT_RECORD, PROCESSED_SAMPLE, RANGE_RECORD, RAW_SAMPLE

__version__ = "0.1.0"

__all__ = [
    "Card", "Port", "Library", "load_library", "candidates", "raw2range", "add_func", "PROTOTYPES",
    "Stream", "points", "read_recording", "Recording",
    "RAW_SAMPLE", "PROCESSED_SAMPLE", "RANGE_RECORD", "PORT_RECORD",
    "PURGE_ALL", "PURGE_TXABORT", "PURGE_RXABORT", "PURGE_TXCLEAR", "PURGE_RXCLEAR",
    "VexaError", "ArgumentError", "ClosedError", "LibraryNotFoundError", "NotSimulatedError", "VexaTimeoutError",
    "RecordingError", "VexaWarning", "SampleWarning", "OverflowWarning", "RecordingWarning", "constants", "errors",
    "geometry", "records", "sim",
]
