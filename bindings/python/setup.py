# SPDX-License-Identifier: MIT
"""Tags a wheel that carries the library (scripts/release places it in the package) for the one
platform the library was built for, py3-none-PLATFORM, and not pure, since the library is not; the
Python code runs on any Python 3. Without a library inside, the wheel is pure. pyproject.toml
holds the rest."""

from pathlib import Path

from setuptools import setup
from setuptools.dist import Distribution

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 (Debian 12's 66) takes it from the wheel package
    from wheel.bdist_wheel import bdist_wheel

PACKAGE = Path(__file__).resolve().parent / "zarbolink"
CARRIES_LIBRARY = any((PACKAGE / name).exists() for name in ("libZarboLink.so", "ZarboLink.dll"))


class LibraryDistribution(Distribution):
    """A distribution that counts as compiled when the library is in it: its files then go to
    the platform-specific folder (platlib) and the wheel's Root-Is-Purelib is false."""

    def has_ext_modules(self):
        return CARRIES_LIBRARY


class PlatformWheel(bdist_wheel):
    """bdist_wheel that tags a wheel with the library py3-none-PLATFORM: any Python 3, no
    Python ABI (ctypes loads the library), the library's platform (--plat-name)."""

    def get_tag(self):
        if not CARRIES_LIBRARY:
            return super().get_tag()
        return "py3", "none", self.plat_name.lower().replace("-", "_").replace(".", "_")


setup(distclass=LibraryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
