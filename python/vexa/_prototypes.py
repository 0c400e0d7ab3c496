"""The one table of the library's functions: every export of ``vexa.h`` and every ``VexaSim*``
function of ``vexa_sim.h``, with its result and argument types written as the headers write them.

The loader (``_library.py``) declares each function from this table and nothing else, and a test
compares the table with the headers' prototypes, in both directions, so the two cannot drift.

Each entry also says how its result reads (the ``kind``), which is what the error checking of
every call goes by:

``STATUS``    1 success, 2 success with a condition, 0 failure (the card operations, the
              simulator's setters)
``INDEX``     the card index 0 to 4, or -1 (``VexaOpen``)
``NONZERO``   nonzero success, 0 failure (``VexaOpenPort``, ``VexaPurgePort``)
``BYTES``     a byte count, ``VEXA_READ_TIMEOUT`` when the reader gave up (the serial readers)
``WRITE``     1 success, 0 failure: a write that failed at once (``VexaWritePort``, ``VexaSendStr``)
``VALUE``     a value; no result means failure (``VexaAddFunc``, ``VexaSendBinary``, counters)
``FOUND``     1 with the outputs written, 0 when there is nothing to report (no failure)
"""

from __future__ import annotations

import ctypes
from typing import NamedTuple

STATUS, INDEX, NONZERO, BYTES, WRITE, VALUE, FOUND = (
    "status", "index", "nonzero", "bytes", "write", "value", "found")


class Prototype(NamedTuple):
    name: str
    result: str  # the C result type
    kind: str
    args: tuple[tuple[str, str], ...]  # (C type, name) pairs

    @property
    def simulator(self) -> bool:
        return self.name.startswith("VexaSim")


def _p(name: str, result: str, kind: str, *args: str) -> Prototype:
    """One entry: arguments as "type name", as the header declares them."""
    pairs = []
    for a in args:
        ctype, _, arg = a.rpartition(" ")
        while arg.startswith("*"):  # "RawSample *buffer": the star belongs to the type
            ctype, arg = ctype + " *", arg[1:]
        pairs.append((" ".join(ctype.split()), arg))
    return Prototype(name, result, kind, tuple(pairs))


PROTOTYPES: tuple[Prototype, ...] = (
    # Library frame and card life
    _p("VexaDllInit", "int32_t", STATUS),
    _p("VexaAddFunc", "int32_t", VALUE, "int32_t value"),
    _p("VexaOpen", "int32_t", INDEX, "int32_t cardNumber", "PortRecord *port"),
    _p("VexaClose", "int32_t", STATUS, "uint32_t card"),
    _p("VexaResetBoard", "int32_t", STATUS, "uint32_t card"),
    _p("VexaGetFPGAVersion", "int32_t", STATUS, "uint32_t card", "uint16_t *word"),
    _p("VexaGetCardModel", "int32_t", STATUS, "uint32_t card", "int32_t *model"),
    # Acquisition controls
    _p("VexaLaserOn", "int32_t", STATUS, "uint32_t card"),
    _p("VexaLaserOff", "int32_t", STATUS, "uint32_t card"),
    _p("VexaSamplingEnable", "int32_t", STATUS, "uint32_t card"),
    _p("VexaSamplingDisable", "int32_t", STATUS, "uint32_t card"),
    _p("VexaSetSampleEnBit", "int32_t", STATUS, "uint32_t card"),
    _p("VexaEnableInterrupts", "int32_t", STATUS, "uint32_t card"),
    _p("VexaDisableInterrupts", "int32_t", STATUS, "uint32_t card"),
    _p("VexaSetPollMode", "int32_t", STATUS, "uint32_t card", "int32_t flag"),
    _p("VexaClearOverflow", "int32_t", STATUS, "uint32_t card"),
    _p("VexaClearL1OverflowFlag", "int32_t", STATUS, "uint32_t card"),
    _p("VexaClearSampleBuffer", "int32_t", STATUS, "uint32_t card"),
    _p("VexaDataAvailable", "int32_t", STATUS, "uint32_t card", "uint32_t *records"),
    _p("VexaGetOverflowStatus", "int32_t", STATUS, "uint32_t card", "int32_t *flag"),
    _p("VexaSetMotorPower", "int32_t", STATUS, "uint32_t card", "uint32_t motor", "uint32_t power"),
    _p("VexaClearEncoder", "int32_t", STATUS, "uint32_t card", "uint32_t selection", "int32_t flag"),
    _p("VexaCalibrateEncoder", "int32_t", STATUS, "uint32_t card", "uint32_t encoder", "uint32_t zeroOffset",
       "uint32_t countsPerRevolution"),
    _p("VexaSetSampleDiv", "int32_t", STATUS, "uint32_t card", "uint32_t divider"),
    _p("VexaSetRangeDiv", "int32_t", STATUS, "uint32_t card", "uint32_t divider"),
    _p("VexaReadWord", "int32_t", STATUS, "uint32_t card", "uint32_t reg", "uint16_t *value"),
    _p("VexaWriteWord", "int32_t", STATUS, "uint32_t card", "uint32_t reg", "uint32_t value"),
    _p("VexaBenchPciRead", "int32_t", STATUS, "uint32_t card", "uint32_t w0", "uint32_t w1", "uint32_t w2",
       "uint32_t w3", "uint32_t w4", "uint32_t w5", "uint32_t w6", "uint32_t *block"),
    _p("VexaGetDpcReadTime", "int32_t", STATUS, "uint32_t card", "uint32_t *block"),
    # Sample transfer, counter set-ups and calibration
    _p("VexaGetBufferedSamples", "int32_t", STATUS, "uint32_t card", "RawSample *buffer", "uint32_t n",
       "int32_t *count", "int32_t mode"),
    _p("VexaSamplingModeInit", "int32_t", STATUS, "uint32_t card"),
    _p("VexaCalibrate", "int32_t", STATUS, "uint32_t card"),
    _p("VexaGetCalValue", "int32_t", STATUS, "uint32_t card", "int32_t *value"),
    _p("VexaSetCalValue", "int32_t", STATUS, "uint32_t card", "int32_t value"),
    # Sample period and resolution
    _p("VexaSetSamplePeriod", "int32_t", STATUS, "uint32_t card", "PortRecord *port", "int32_t fValue",
       "uint32_t period"),
    _p("VexaGetResolution", "int32_t", STATUS, "uint32_t card", "int32_t period", "int32_t fValue",
       "int32_t *code"),
    _p("VexaGetMinSamplePeriod", "int32_t", STATUS, "uint32_t card", "int32_t *period"),
    # Range computation
    _p("VexaProcessSamples", "int32_t", STATUS, "uint32_t card", "const RawSample *samples",
       "ProcessedSample *results", "uint32_t count"),
    _p("VexaRaw2Range", "int32_t", STATUS, "int32_t calValue", "const RawSample *sample", "RangeRecord *record",
       "int32_t flag"),
    _p("VexaLoadCalibrationData", "int32_t", STATUS, "uint32_t card", "const char *fileName"),
    # Sensor serial link
    _p("VexaOpenPort", "int32_t", NONZERO, "PortRecord *record", "uint32_t baudRate", "int32_t portNumber"),
    _p("VexaClosePort", "int32_t", STATUS, "PortRecord *record"),
    _p("VexaPurgePort", "int32_t", NONZERO, "PortRecord *record", "uint32_t flags"),
    _p("VexaReadPort", "int32_t", BYTES, "PortRecord *record", "void *buffer", "uint32_t count", "int32_t wait"),
    _p("VexaAsciiRead", "int32_t", BYTES, "PortRecord *record", "void *buffer", "uint32_t count"),
    _p("VexaAsciiReadLine", "int32_t", BYTES, "PortRecord *record", "char *buffer", "uint32_t length",
       "int32_t stripCr", "int32_t timeoutMs"),
    _p("VexaBinaryReadBytes", "int32_t", BYTES, "PortRecord *record", "void *buffer", "uint32_t count",
       "int32_t timeoutMs"),
    _p("VexaWritePort", "int32_t", WRITE, "PortRecord *record", "const void *data", "uint32_t length"),
    _p("VexaSendStr", "int32_t", WRITE, "PortRecord *record", "const char *text"),
    _p("VexaSendBinary", "int32_t", VALUE, "PortRecord *record", "const void *data", "int32_t length"),
    # The simulated card
    _p("VexaSimReset", "int", STATUS),
    _p("VexaSimSelectCard", "int", STATUS, "int card"),
    _p("VexaSimSelectedCard", "int", VALUE),
    _p("VexaSimSetPresent", "int", STATUS, "int present"),
    _p("VexaSimSetFirmwareWord", "int", STATUS, "unsigned short word"),
    _p("VexaSimFailRequest", "int", STATUS, "unsigned int code", "unsigned int after", "unsigned int times"),
    _p("VexaSimRequestCount", "unsigned int", VALUE, "unsigned int code"),
    _p("VexaSimLastRequestInput", "int", FOUND, "unsigned int code", "void *buffer", "unsigned int size"),
    _p("VexaSimGetRegister", "int", STATUS, "unsigned short reg", "unsigned short *value"),
    _p("VexaSimQueueSamples", "int", STATUS, "const RawSample *samples", "unsigned int count"),
    _p("VexaSimSetReadLimit", "int", STATUS, "unsigned int records"),
    _p("VexaSimSetOverflow", "int", STATUS, "int flag"),
    _p("VexaSimUseVirtualClock", "int", STATUS, "int on"),
    _p("VexaSimElapsedMs", "unsigned long long", VALUE),
    _p("VexaSimSetFineCounterPeriod", "int", STATUS, "unsigned int period"),
    _p("VexaSimDeviceOpenCount", "unsigned int", VALUE),
    _p("VexaSimMapComPort", "int", STATUS, "int number", "const char *path"),
    # The simulated scanner and sensor
    _p("VexaSimSetScene", "int", STATUS, "int kind", "double distanceMm"),
    _p("VexaSimSetSceneRates", "int", STATUS, "double invalidShare", "double warningShare"),
    _p("VexaSimSetSceneTemperature", "int", STATUS, "double celsius"),
    _p("VexaSimSetRangeNoise", "int", STATUS, "double sigmaMm"),
    _p("VexaSimSceneTrueRange", "int", FOUND, "double angle1", "double angle2", "double *rangeMm"),
    _p("VexaSimGetAxisAngles", "int", STATUS, "double *angle1", "double *angle2"),
    _p("VexaSimSetEncoderResolution", "int", STATUS, "uint32_t countsPerRev1", "uint32_t countsPerRev2"),
    _p("VexaSimAttachSensor", "int", STATUS, "int comNumber"),
    _p("VexaSimSensorSend", "int", STATUS, "int comNumber", "const void *bytes", "uint32_t size",
       "uint32_t afterMs"),
    _p("VexaSimSensorReceived", "uint32_t", VALUE, "char *buffer", "uint32_t size"),
    _p("VexaSimGetSensorState", "int", STATUS, "uint32_t *periodUs", "int32_t *fValue", "int32_t *dataMode"),
    _p("VexaSimWriteLookupFile", "int", STATUS, "const char *path"),
)

BY_NAME: dict[str, Prototype] = {p.name: p for p in PROTOTYPES}

# C types of the table as ctypes types. Pointers to records and byte buffers are plain addresses
# (the records live in numpy arrays, whose address is an int); pointers to one scalar take
# ctypes.byref of that scalar; "const char *" takes bytes.
_SCALARS = {
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "uint16_t": ctypes.c_uint16,
    "int": ctypes.c_int,
    "unsigned int": ctypes.c_uint,
    "unsigned short": ctypes.c_ushort,
    "unsigned long long": ctypes.c_ulonglong,
    "double": ctypes.c_double,
}
_ADDRESSES = {"PortRecord *", "RawSample *", "const RawSample *", "ProcessedSample *", "RangeRecord *",
              "void *", "const void *", "char *"}


def ctype(c_type: str):
    """The ctypes type that stands for a C type of the table."""
    if c_type in _SCALARS:
        return _SCALARS[c_type]
    if c_type in _ADDRESSES:
        return ctypes.c_void_p
    if c_type == "const char *":
        return ctypes.c_char_p
    if c_type.endswith(" *") and c_type[:-2] in _SCALARS:
        return ctypes.POINTER(_SCALARS[c_type[:-2]])
    raise KeyError(f"no ctypes type for the C type {c_type!r}")


def int_range(c_type: str) -> tuple[int, int] | None:
    """The values an integer argument of this C type can carry, None for other types."""
    t = _SCALARS.get(c_type)
    if t is None or t is ctypes.c_double:
        return None
    bits = 8 * ctypes.sizeof(t)
    if t in (ctypes.c_int32, ctypes.c_int):
        return -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    return 0, (1 << bits) - 1
