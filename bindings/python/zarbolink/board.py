"""The Board class: one connection to a Zarbo board through the library."""

import ctypes
import ctypes.util
import os
import threading

from . import library as library_search
from .errors import OPEN_FAILED, WRITE_FAILED, BoardInUseError, ZarboLinkError

_EXPORTS = {
    "beep": 0, "connect": 1, "doAdd": 2, "ledOff": 0, "ledOn": 0,
    "motorCoast": 0, "motorOff": 0, "motorOn": 0, "motorRd": 0,
    "motorThatway": 0, "motorThisway": 0, "ping": 0, "sensor": 1,
    "sensorMax": 1, "sensorMin": 1, "setMotorPower": 1, "talk2Motor": 1,
    "version": 0, "close": 0,
}

# The library keeps one serial port and one command buffer for the whole
# process, and takes one call at a time.
_lock = threading.Lock()
_open_board = None


def default_library():
    """The library's file name as the system's loader finds it."""
    if os.name == "nt":
        return "ZarboLink.dll"
    return ctypes.util.find_library("ZarboLink") or "libZarboLink.so"


def load(library=None):
    """Loads the library and declares the 32-bit signatures of its exports."""
    # 32-bit Windows builds export __stdcall functions.
    loader = ctypes.WinDLL if os.name == "nt" else ctypes.CDLL
    handle = loader(library) if library else library_search.load(loader)
    for name, arguments in _EXPORTS.items():
        function = getattr(handle, name)
        function.argtypes = [ctypes.c_int32] * arguments
        function.restype = ctypes.c_int32
    return handle


class Board:
    """A connection to the board on COM<port>, opened at once.

    The library holds one connection per process: while this Board is open,
    opening another raises BoardInUseError. Use it in a with statement, or
    call close() when done. Every method raises ZarboLinkError on failure.
    """

    def __init__(self, port=1, library=None):
        global _open_board
        with _lock:
            if _open_board is not None:
                raise BoardInUseError(
                    "a Board is already open on COM%d, and the ZarboLink library holds "
                    "one connection per process: close it first" % _open_board.port)
            self._library = load(library)
            self.port = port
            result = self._library.connect(port)
            if result < 0 and result != OPEN_FAILED:
                # The device opened but would not take its settings; the
                # library keeps it open until close, which no one else could call.
                self._library.close()
            self._check(result)
            _open_board = self

    def close(self):
        """Closes the connection; closing twice does nothing."""
        global _open_board
        with _lock:
            if _open_board is self:
                self._library.close()
                _open_board = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    @staticmethod
    def _check(result):
        if result < 0:
            raise ZarboLinkError(result)
        return result

    def _call(self, name, *arguments):
        with _lock:
            if _open_board is not self:
                raise ZarboLinkError(WRITE_FAILED)
            return self._check(getattr(self._library, name)(*arguments))

    def ping(self):
        self._call("ping")

    def beep(self):
        self._call("beep")

    def led_on(self):
        self._call("ledOn")

    def led_off(self):
        self._call("ledOff")

    def sensor(self, number):
        """The reading of sensor number (1 to 8), 0 to 65535."""
        return self._call("sensor", number)

    def sensor_max(self, number):
        return self._call("sensorMax", number)

    def sensor_min(self, number):
        return self._call("sensorMin", number)

    def motor_on(self):
        self._call("motorOn")

    def motor_off(self):
        self._call("motorOff")

    def motor_reverse(self):
        self._call("motorRd")

    def motor_thisway(self):
        self._call("motorThisway")

    def motor_thatway(self):
        self._call("motorThatway")

    def motor_coast(self):
        self._call("motorCoast")

    def set_motor_power(self, level):
        """Power level 0 to 7."""
        self._call("setMotorPower", level)

    def talk_to_motor(self, selection):
        """Sends the motor selection byte (the low 8 bits of selection)."""
        self._call("talk2Motor", selection)
