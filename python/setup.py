"""Setuptools hook of the vexa package (the metadata lives in pyproject.toml).

The installed package records the source tree it was installed from, so that it finds the
library in that tree's build directory as it does when run from the sources."""

from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py


class BuildPy(build_py):
    def run(self):
        super().run()
        root = Path(__file__).resolve().parent.parent
        known = (root / "include" / "vexa.h").is_file() and (root / "CMakeLists.txt").is_file()
        target = Path(self.build_lib) / "vexa" / "_origin.py"
        target.write_text("# Written at installation: the source tree the package was installed from.\n"
                          f"SOURCE_ROOT = {str(root) if known else None!r}\n")


setup(cmdclass={"build_py": BuildPy})
