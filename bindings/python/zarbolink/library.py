# SPDX-License-Identifier: MIT
"""Finding the ZarboLink library: beside this package (a wheel bundles it), then where the
cmake --install that installed this package put it (the .deb's too), then through the system's
loader, then, only when the package is used from a source checkout, that checkout's build tree."""

import ctypes
import os
from pathlib import Path

PACKAGE_FOLDER = Path(__file__).resolve().parent
# The file a wheel carries beside the package.
LIBRARY_NAME = "ZarboLink.dll" if os.name == "nt" else "libZarboLink.so"
# The name the system's loader knows: on Linux the soname, as zarbolink.h's
# ZARBOLINK_DEFAULT_LIBRARY (the plain .so link comes only with the
# development files).
SYSTEM_LIBRARY = "ZarboLink.dll" if os.name == "nt" else "libZarboLink.so.1"

try:
    # Only cmake --install writes it; a wheel, an sdist and a checkout lack it.
    from ._installed import LIBRARY as INSTALLED_LIBRARY
except ImportError:
    INSTALLED_LIBRARY = None


class LibraryNotFoundError(OSError):
    """No ZarboLink library could be loaded; the message lists every place tried and how to fix it."""


def source_checkout():
    """The top folder of the source checkout this package lies in, or None when it is installed."""
    if len(PACKAGE_FOLDER.parents) < 3:
        return None
    top = PACKAGE_FOLDER.parents[2]
    is_checkout = (PACKAGE_FOLDER.parent == top / "bindings" / "python"
                   and (top / "VERSION").is_file() and (top / "CMakeLists.txt").is_file())
    return top if is_checkout else None


def places():
    """Where load() looks, in order: file paths, and the bare name for the system's loader."""
    found = [PACKAGE_FOLDER / LIBRARY_NAME]
    if INSTALLED_LIBRARY is not None:
        # Relative, so that the install's own library is found wherever its prefix was moved.
        found.append(Path(os.path.normpath(PACKAGE_FOLDER / INSTALLED_LIBRARY)))
    found.append(SYSTEM_LIBRARY)
    if os.name != "nt":
        # cmake --install's default place, also before ldconfig has run.
        found.append(Path("/usr/local/lib") / SYSTEM_LIBRARY)
    top = source_checkout()
    if top is not None:
        found.append(top / "build" / LIBRARY_NAME)
    return found


def load(loader=ctypes.CDLL):
    """Loads the first library found in places() with loader (ctypes.CDLL, or WinDLL for the 32-bit
    DLL's __stdcall). Raises LibraryNotFoundError, naming each place and why it failed."""
    tried = []
    for place in places():
        if isinstance(place, Path) and not place.exists():
            tried.append("%s: no such file" % place)
            continue
        try:
            return loader(str(place))
        except OSError as error:
            where = place if isinstance(place, Path) else "%s on the system's library path" % place
            tried.append("%s: %s" % (where, error))
    raise LibraryNotFoundError(
        "the ZarboLink library was not found. Looked in:\n  " + "\n  ".join(tried) +
        "\nInstall the libzarbolink1 Debian package (python3-zarbolink brings it) "
        "or the zarbolink wheel (it carries the library), "
        "build it in the source checkout (cmake -S . -B build && cmake --build build), "
        "or pass library=\"path/to/%s\"." % LIBRARY_NAME)
