# SPDX-License-Identifier: MIT
"""Loads the library and takes its 19 functions from that file alone.

A plain lookup by name also searches the libraries it depends on, so a file
without its own `close` would silently hand out libc's. On Linux every export
carries the version ZARBOLINK_1 and is looked up with dlvsym under it; on
Windows GetProcAddress already looks in the one DLL.
"""

import ctypes
import os
import types
from typing import Optional

from . import library as library_search

# Each export and its number of 32-bit arguments; each returns a 32-bit int.
EXPORTS = {
    "beep": 0, "connect": 1, "doAdd": 2, "ledOff": 0, "ledOn": 0,
    "motorCoast": 0, "motorOff": 0, "motorOn": 0, "motorRd": 0,
    "motorThatway": 0, "motorThisway": 0, "ping": 0, "sensor": 1,
    "sensorMax": 1, "sensorMin": 1, "setMotorPower": 1, "talk2Motor": 1,
    "version": 0, "close": 0,
}
EXPORT_VERSION = b"ZARBOLINK_1"


def library_loader() -> type:
    """The ctypes class that loads the library: WinDLL on Windows, whose
    32-bit DLL exports __stdcall functions, else CDLL (RTLD_LOCAL)."""
    return ctypes.WinDLL if os.name == "nt" else ctypes.CDLL


def _windows_functions(handle: ctypes.CDLL) -> dict:
    functions = {"_handle": handle}
    for name, arguments in EXPORTS.items():
        function = getattr(handle, name, None)
        if function is not None:
            function.argtypes = [ctypes.c_int32] * arguments
            function.restype = ctypes.c_int32
            functions[name] = function
    return functions


def _posix_functions(handle: ctypes.CDLL) -> dict:
    dlvsym = ctypes.CDLL(None).dlvsym
    dlvsym.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    dlvsym.restype = ctypes.c_void_p
    functions = {"_handle": handle}  # keeps the library loaded while its functions live
    for name, arguments in EXPORTS.items():
        address = dlvsym(handle._handle, name.encode(), EXPORT_VERSION)
        if address:
            prototype = ctypes.CFUNCTYPE(ctypes.c_int32, *[ctypes.c_int32] * arguments)
            functions[name] = prototype(address)
    return functions


def exports_of(handle: ctypes.CDLL) -> types.SimpleNamespace:
    """The 19 functions of a library that library_loader() loaded, each
    taking and returning 32-bit ints, as attributes named like the exports.
    Raises OSError when the library lacks any of them of its own."""
    functions = _windows_functions(handle) if os.name == "nt" else _posix_functions(handle)
    missing = [name for name in EXPORTS if name not in functions]
    if missing:
        raise OSError("%s is not a ZarboLink library: it has no %s of its own" % (handle._name, ", ".join(missing)))
    return types.SimpleNamespace(**functions)


def load(path: str) -> types.SimpleNamespace:
    """Loads the library at path (or a bare name the system's loader finds)
    and returns exports_of() it. Raises OSError when the file cannot be
    loaded or lacks any of the 19 exports of its own."""
    return exports_of(library_loader()(path))


def load_chosen(path: Optional[str]) -> types.SimpleNamespace:
    """load() of the library at path, or with None of the first one the
    package's search finds (library.load). Raises OSError as load() does, or
    LibraryNotFoundError naming every place tried."""
    return load(path) if path else exports_of(library_search.load(library_loader()))
