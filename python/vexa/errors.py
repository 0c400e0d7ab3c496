"""What a failed call raises, and the warnings of results that are conditions, not failures.

Every failure raises a ``VexaError`` (or one of its subclasses) that carries the C function that
failed (``function``), its result (``result``) and what to check (``check``), and says all three
in its message, as ``vexa-scan``'s messages do::

    VexaOpen failed (result -1): card not found: check that the Vexa card is installed, ...

A result of 2 (``VEXA_RESULT_CONDITION``) is success with a condition and never raises: the
conversion reports a sample's warning bit as a ``SampleWarning`` and the transfer the card's
overflow flag as an ``OverflowWarning``, both through Python's ``warnings`` module (shown once
per place by default; ``warnings.simplefilter("error", vexa.OverflowWarning)`` makes one raise,
``warnings.catch_warnings(record=True)`` collects them).
"""

from __future__ import annotations


class VexaError(Exception):
    """A call of the library failed. ``function``: the C function (None where no call was made,
    as when the library cannot be loaded); ``result``: what it returned; ``check``: what to check."""

    def __init__(self, function: str | None, result: int | None, check: str):
        self.function, self.result, self.check = function, result, check
        if function is None:
            text = check
        elif result is None:
            text = f"{function}: {check}"
        else:
            text = f"{function} failed (result {result}): {check}"
        super().__init__(text)


class LibraryNotFoundError(VexaError, OSError):
    """The shared library could not be found or loaded; ``tried`` lists where it was looked for."""

    def __init__(self, tried: list[str], reasons: list[str] | None = None):
        self.tried = list(tried)
        lines = [f"  {t}" + (f" ({r})" if r else "") for t, r in zip(tried, reasons or [""] * len(tried))]
        VexaError.__init__(self, None, None, "the vexa library was not found; tried:\n" + "\n".join(lines) +
                           "\nbuild it (cmake --build build), or name it with VEXA_LIBRARY=<path to the library>")


class ClosedError(VexaError):
    """A card or port that was closed (or never opened) was used again; nothing was called."""


class ArgumentError(VexaError, ValueError):
    """An argument the function cannot take: refused before the call (a value beyond its C
    type, which would otherwise wrap around; an ``out=`` array the library may not or cannot
    write into; samples of another dtype or byte order) or by the library itself (a sample
    period outside the card's range)."""


class VexaTimeoutError(VexaError, TimeoutError):
    """A reader gave up waiting (``VEXA_READ_TIMEOUT``), or a wait-for-all transfer saw no samples
    for its whole limit."""


class NotSimulatedError(VexaError):
    """A ``vexa.sim`` function was called on a library built without the simulated card."""


class RecordingError(VexaError, ValueError):
    """A file that is no raw recording, or whose header holds what no recording of a card holds
    (``vexa.read_recording``); ``path``, ``field`` and ``offset`` (the field's first byte; for a
    file that ends within its header, its length) name what was refused. No library call failed: ``function`` and ``result`` are None."""

    def __init__(self, path: str, field: str, offset: int, message: str):
        self.path, self.field, self.offset = path, field, offset
        super().__init__(None, None, message)


class VexaWarning(UserWarning):
    """A result that is success with a condition (result 2)."""


class SampleWarning(VexaWarning):
    """``VexaProcessSamples`` returned 2: some sample carries the sensor's warning bit (bit 0 of
    ``status``). The samples are converted as usual."""


class RecordingWarning(VexaWarning):
    """A raw recording read with what it lacks: a partial record at its end, left out, or a
    header read with ``force`` although it holds what no recording of a card holds."""


class OverflowWarning(VexaWarning):
    """``VexaGetBufferedSamples`` returned 2: the card's sample buffer has overflowed and records
    were lost. The records delivered are valid; ``Card.clear_overflow`` clears the flag."""
