"""Finding and loading the shared library, and the one checked way every call goes through.

Where the library is looked for, in this order (the first that loads is taken):

1. an explicit path: the ``path`` argument of ``vexa.load_library``, else the environment variable
   ``VEXA_LIBRARY``; when one is given nothing else is tried;
2. beside the package: ``libvexa.so`` (``vexa.dll`` on Windows) in the package's own directory;
3. the build tree of the sources the package comes from (``build/``, then the other ``build*/``
   directories in name order), when the package lives in those sources or was installed from
   them;
4. the system's search (``ctypes.util.find_library``, then the bare name for the dynamic loader:
   ``LD_LIBRARY_PATH``, the loader cache).

On Windows only a DLL of the interpreter's own architecture is taken: a 64-bit Python needs the x64
``vexa.dll`` (``bin/vexa.dll`` of ``vexa-<version>-win64.zip``), a 32-bit one the x86 one (that of
``vexa-<version>-win32.zip``). One of the other architecture is passed over, and named with the one
needed among the reasons.

Nothing is ever loaded from the current directory, unless named explicitly. A library that cannot
be found or loaded raises ``LibraryNotFoundError``, which lists every place tried and why each
failed. ``vexa.dll`` is loaded with ``ctypes.CDLL``: its functions use the C calling convention.

Each library is loaded once per process (per resolved path) and ``VexaDllInit`` runs once, when it
is first loaded, before any card is opened through it.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from pathlib import Path
from typing import Callable, Optional, Union

from . import _prototypes as proto
from . import constants as c
from .errors import ArgumentError, LibraryNotFoundError, NotSimulatedError, VexaError, VexaTimeoutError

READ_TIMEOUT = c.VEXA_READ_TIMEOUT
RESULT_CONDITION = c.VEXA_RESULT_CONDITION

if sys.platform == "win32":
    LIBRARY_NAME = "vexa.dll"
elif sys.platform == "darwin":
    LIBRARY_NAME = "libvexa.dylib"
else:
    LIBRARY_NAME = "libvexa.so"

Check = Optional[Union[str, Callable[[], str]]]

# A Windows DLL's architecture, from the machine field of its PE header, as Windows names it.
_PE_MACHINES = {0x014C: "x86", 0x8664: "x64", 0xAA64: "ARM64"}
_POINTER_BYTES = struct.calcsize("P")


def dll_architecture(path: str | os.PathLike) -> str | None:
    """``"x86"``, ``"x64"`` or ``"ARM64"`` for a Windows DLL (another machine by its number), None
    for a file that is no PE image or cannot be read."""
    try:
        with open(path, "rb") as f:
            dos = f.read(64)
            if len(dos) < 64 or dos[:2] != b"MZ":
                return None
            f.seek(int.from_bytes(dos[60:64], "little"))
            pe = f.read(6)
    except OSError:
        return None
    if len(pe) < 6 or pe[:4] != b"PE\0\0":
        return None
    machine = int.from_bytes(pe[4:6], "little")
    return _PE_MACHINES.get(machine, f"machine 0x{machine:04X}")


def _architecture_mismatch(path: str) -> str | None:
    """Why a Windows DLL cannot be loaded into this interpreter, or None when it can (or is no DLL)."""
    needed = "x64" if _POINTER_BYTES == 8 else "x86"
    found = dll_architecture(path)
    if found is None or found == needed:
        return None
    return f"built for {found}: this {_POINTER_BYTES * 8}-bit Python needs the {needed} vexa.dll"


def _source_root() -> Path | None:
    """The source tree the package lives in or was installed from, if known."""
    here = Path(__file__).resolve().parent
    try:
        from ._origin import SOURCE_ROOT  # written when the package is installed from the sources
        roots = [Path(SOURCE_ROOT)] if SOURCE_ROOT else []
    except ImportError:
        roots = []
    roots.append(here.parent.parent)  # <sources>/python/vexa
    for root in roots:
        if (root / "include" / "vexa.h").is_file() and (root / "CMakeLists.txt").is_file():
            return root
    return None


def candidates(path: str | os.PathLike | None = None) -> list[str]:
    """The places ``load_library`` tries, in order."""
    explicit = path if path is not None else os.environ.get("VEXA_LIBRARY") or None
    if explicit is not None:
        return [os.fspath(explicit)]
    places = [str(Path(__file__).resolve().parent / LIBRARY_NAME)]
    root = _source_root()
    if root is not None:
        builds = sorted(d for d in root.glob("build*") if d.is_dir() and d.name != "build")
        places += [str(d / LIBRARY_NAME) for d in [root / "build", *builds]]
    found = ctypes.util.find_library("vexa")
    if found:
        places.append(found)
    places.append(LIBRARY_NAME)  # the dynamic loader's own search
    return places


class Library:
    """The loaded library. Every function of the prototype table is declared on it and can be
    called by its C name (``lib.VexaAddFunc(1)``), unchecked; ``call`` is the checked way.

    ``has_simulator`` tells whether the build carries the simulated card (the ``VexaSim*``
    functions)."""

    def __init__(self, path: str, dll: ctypes.CDLL | None = None):
        self.path = path
        self._dll = dll if dll is not None else ctypes.CDLL(path)
        self._functions: dict[str, object] = {}
        missing = []
        for p in proto.PROTOTYPES:
            try:
                f = getattr(self._dll, p.name)
            except AttributeError:
                if not p.simulator:
                    missing.append(p.name)
                continue
            f.restype = proto.ctype(p.result)
            f.argtypes = [proto.ctype(t) for t, _ in p.args]
            self._functions[p.name] = f
        if missing:
            raise VexaError(None, None, f"{path} is no vexa library of this version: it lacks {', '.join(missing)}")
        self.has_simulator = all(p.name in self._functions for p in proto.PROTOTYPES if p.simulator)
        self._functions["VexaDllInit"]()

    def __getattr__(self, name: str):
        try:
            return self.__dict__["_functions"][name]
        except KeyError:
            if name in proto.BY_NAME:
                raise NotSimulatedError(name, None, f"{self.path} is built without the simulated card") from None
            raise AttributeError(name) from None

    def __repr__(self) -> str:
        return f"<vexa.Library {self.path!r}{' with the simulated card' if self.has_simulator else ''}>"

    def call(self, name: str, *args, check: Check = None, error: type[VexaError] = VexaError) -> int:
        """Calls a function of the table and checks its result by the table's kind: returns the
        result when it is no failure, raises ``error`` (``VexaTimeoutError`` for a reader's time-out)
        naming the function, its result and what to check otherwise. ``check`` is the text, or a
        function that forms it once the call has failed. Integer arguments beyond their C type
        raise ``ArgumentError`` before the call."""
        p = proto.BY_NAME[name]
        for (c_type, arg), value in zip(p.args, args):
            if type(value) is int or type(value) is bool:
                bounds = proto.int_range(c_type)
                if bounds is not None and not bounds[0] <= value <= bounds[1]:
                    raise ArgumentError(name, None, f"{arg} = {value} lies outside {bounds[0]} to {bounds[1]} "
                                                    f"({c_type})")
        result = getattr(self, name)(*args)
        kind = p.kind
        if kind == proto.STATUS or kind == proto.NONZERO or kind == proto.WRITE:
            failed = result == 0
        elif kind == proto.INDEX:
            failed = result < 0
        elif kind == proto.BYTES:
            if result == READ_TIMEOUT:
                raise VexaTimeoutError(name, result, _text(check) or "nothing arrived in time: check that the "
                                       "device on the port sends, its cable, and the time-out")
            failed = False
        else:
            failed = False
        if failed:
            raise self.failure(name, result, check, error)
        return result

    def failure(self, name: str, result: int, check: Check = None, error: type[VexaError] = VexaError) -> VexaError:
        """The exception ``call`` raises for the failed result of the function ``name``."""
        p = proto.BY_NAME[name]
        return error(name, result, _text(check) or _DEFAULT_CHECKS.get(p.args[0][1] if p.args else "", ""))


def _text(check: Check) -> str:
    return check() if callable(check) else (check or "")


# What to check when a call fails and the caller knows nothing more specific, by the first
# argument's name (the object the function works on).
_DEFAULT_CHECKS = {
    "card": "the card refused the request or is not open: check the card and its driver",
    "record": "the port refused the request: check that it is open and the device behind it",
}

_lock = threading.Lock()
_loaded: dict[int, Library] = {}  # by the loader's handle: one Library per loaded library
_default: Library | None = None


def load_library(path: str | os.PathLike | None = None) -> Library:
    """The library at ``path``, else the one found as the module's docstring says. Loaded once
    per process: a later call that reaches the same library returns the same ``Library``."""
    global _default
    with _lock:
        if path is None and _default is not None:
            return _default
        tried, reasons = [], []
        for place in candidates(path):
            named = os.sep in place or bool(os.altsep and os.altsep in place)
            if named and not os.path.exists(place):
                tried.append(place), reasons.append("not there")
                continue
            mismatch = _architecture_mismatch(place) if named and sys.platform == "win32" else None
            if mismatch is not None:
                tried.append(place), reasons.append(mismatch)
                continue
            try:
                dll = ctypes.CDLL(place)
            except OSError as e:
                tried.append(place), reasons.append(str(e).replace(place + ": ", "") or "cannot be loaded")
                continue
            lib = _loaded.get(dll._handle)
            if lib is None:
                lib = _loaded[dll._handle] = Library(place, dll)
            if path is None:
                _default = lib
            return lib
        raise LibraryNotFoundError(tried, reasons)
