"""Setuptools hook of the vexa package (the metadata lives in pyproject.toml).

The installed package records the source tree it was installed from, so that it finds the
library in that tree's build directory as it does when run from the sources.

A package directory holding the library (a release wheel: cmake/release_wheels.cmake copies it
in) makes a platform wheel: installed where the platform's binaries go (Root-Is-Purelib false),
tagged py3-none-<platform>, since the code is pure Python and loads the library through ctypes,
for any interpreter and ABI of that platform."""

from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

PACKAGE = Path(__file__).resolve().parent / "vexa"
LIBRARIES = ("libvexa.so*", "vexa.dll", "libvexa.dylib")  # (the package data of pyproject.toml)


class BuildPy(build_py):
    def run(self):
        super().run()
        root = Path(__file__).resolve().parent.parent
        known = (root / "include" / "vexa.h").is_file() and (root / "CMakeLists.txt").is_file()
        target = Path(self.build_lib) / "vexa" / "_origin.py"
        target.write_text("# Written at installation: the source tree the package was installed from.\n"
                          f"SOURCE_ROOT = {str(root) if known else None!r}\n")


class PlatformDistribution(Distribution):
    """A package carrying the library: its files go where the platform's binaries go."""

    def has_ext_modules(self):
        return True


options = {"cmdclass": {"build_py": BuildPy}}
if any(next(PACKAGE.glob(pattern), None) for pattern in LIBRARIES):
    options["distclass"] = PlatformDistribution
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:  # no wheel is built without it: an installation straight from the sources
        pass
    else:

        class PlatformWheel(bdist_wheel):
            def get_tag(self):
                return "py3", "none", super().get_tag()[2]

        options["cmdclass"]["bdist_wheel"] = PlatformWheel

setup(**options)
