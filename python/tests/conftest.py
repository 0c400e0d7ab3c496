"""Fixtures of the Python tests: the library under test (``VEXA_LIBRARY``, else what the package
finds), the simulated card reset for each test, and a C compiler for the programs that say what
the C API gives."""

from __future__ import annotations

import os
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_ROOT / "python"))

import vexa  # noqa: E402

INCLUDE = SOURCE_ROOT / "include"
HEADERS = [INCLUDE / "vexa.h", INCLUDE / "vexa_sim.h"]
LOOKUP = SOURCE_ROOT / "data" / "qv7200-sim.lut"
TOOL_SAMPLES = 20000


@pytest.fixture(scope="session")
def library() -> vexa.Library:
    lib = vexa.load_library()
    if not lib.has_simulator:
        pytest.skip(f"{lib.path} has no simulated card")
    return lib


@pytest.fixture
def sim(library):
    """The simulated card as after power-on, virtual clock, every slot initialised; checks
    that the test closed what it opened."""
    assert vexa.sim.device_open_count() == 0, "a card of an earlier test is still open"
    library.VexaDllInit()
    vexa.sim.reset()
    vexa.sim.use_virtual_clock()
    yield vexa.sim
    leaked = vexa.sim.device_open_count()
    library.VexaDllInit()
    vexa.sim.reset()
    assert leaked == 0, "the test left a card open"


@pytest.fixture
def scanner(sim):
    """The simulated room behind the card and the sensor on COM1."""
    sim.set_scene(sim.SCENE_ROOM)
    sim.attach_sensor(1)
    return sim


def scan_tool() -> Path | None:
    """vexa-scan: ``VEXA_SCAN``, else the build tree's; None where there is none."""
    path = Path(os.environ.get("VEXA_SCAN") or SOURCE_ROOT / "build" / "tools" / "vexa-scan")
    return path if path.is_file() else None


def replay(tool: Path, recording: Path, *args) -> subprocess.CompletedProcess:
    """``vexa-scan --replay RECORDING`` with the shipped lookup file and the arguments given."""
    return subprocess.run([tool, "--replay", recording, "--lookup", LOOKUP, *args], capture_output=True, text=True,
                          timeout=120)


@pytest.fixture(scope="session")
def tool() -> Path:
    """vexa-scan; the test is skipped where there is none."""
    path = scan_tool()
    if path is None:
        pytest.skip("no vexa-scan: build it, or name it with VEXA_SCAN")
    return path


@pytest.fixture(scope="session")
def tool_scan(tool, tmp_path_factory) -> dict[str, Path]:
    """A scan of the simulated room by vexa-scan, on the virtual clock: its CSV, PLY, PCD and
    raw recording, by suffix."""
    work = tmp_path_factory.mktemp("scan")
    files = {"csv": work / "scan.csv", "ply": work / "scan.ply", "pcd": work / "scan.pcd", "raw": work / "scan.raw"}
    p = subprocess.run([tool, "--samples", str(TOOL_SAMPLES), "--lookup", LOOKUP, "--format", "csv,ply,pcd", "--out",
                        work / "scan", "--raw", files["raw"]], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, VEXA_SIM_VIRTUAL_CLOCK="1"))
    assert p.returncode == 0, p.stderr
    return files


class Compiler:
    """The system's C compiler, building programs against the headers and the library under test."""

    def __init__(self, library_path: str, work: Path):
        self.cc = shlex.split(os.environ.get("CC") or "cc")
        self.library_dir = str(Path(library_path).resolve().parent)
        self.work = work

    def run(self, args: list[str], **kw) -> subprocess.CompletedProcess:
        p = subprocess.run(self.cc + args, capture_output=True, text=True, **kw)
        if p.returncode != 0:
            raise AssertionError(f"{' '.join(self.cc + args)} failed:\n{p.stderr}")
        return p

    def build(self, source: Path | str, name: str, link: bool = True) -> Path:
        """Compiles a C file (a path, or the text itself) into an executable (or an object)."""
        if not isinstance(source, Path):
            path = self.work / f"{name}.c"
            path.write_text(source)
            source = path
        out = self.work / name
        args = ["-std=c99", "-Wall", "-Wextra", "-Werror", "-I", str(INCLUDE), str(source), "-o", str(out)]
        if link:
            args += ["-L", self.library_dir, f"-Wl,-rpath,{self.library_dir}", "-lvexa"]
        else:
            args.insert(0, "-c")
        self.run(args)
        return out


@pytest.fixture(scope="session")
def cc(library, tmp_path_factory) -> Compiler:
    if sys.platform == "win32":
        pytest.skip("the C programs of the tests are built for the native library")
    return Compiler(library.path, tmp_path_factory.mktemp("c"))
