# SPDX-License-Identifier: MIT
"""The Board class: one connection to a Zarbo board through the library."""

import gc
import operator
import os
import threading
import weakref
from typing import Any, List, Optional

from . import diagnose, ports
from .errors import (NO_REPLY, OPEN_FAILED, POWER_OUT_OF_RANGE, SENSOR_OUT_OF_RANGE, WRITE_FAILED,
                     BoardInUseError, ZarboLinkError)
from .loader import load_chosen

# The library keeps one serial port and one command buffer for the whole
# process, and takes one call at a time. Reentrant, because a finalizer that
# the garbage collector runs may take it in a thread that already holds it.
_lock = threading.RLock()
_current = None  # the open _Connection, if any


def _new_lock_in_child() -> None:
    # A forked child has one thread: a lock that another thread of the parent
    # held at fork() would never be released in it.
    global _lock
    _lock = threading.RLock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_new_lock_in_child)


def _integer(value: Any, what: str) -> int:
    """value as an int; bools, strings and floats are refused with TypeError."""
    if isinstance(value, bool):
        raise TypeError("%s must be an integer, not a bool" % what)
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None


class _Connection:
    """What a finalizer needs to release the port: never the Board itself."""

    def __init__(self, library: Any, port: int, device: str) -> None:
        self.library = library
        self.port = port
        self.device = device
        self.commanded = False  # whether a board command was sent yet


def _release(connection: _Connection) -> None:
    global _current
    with _lock:
        if _current is connection:
            connection.library.close()
            _current = None


def _device_of(port: int, prefix: Optional[str], assigned_dir: Optional[str]) -> str:
    if os.name == "nt":
        return r"\\.\COM%d" % port
    return ports.com_device(port, prefix, assigned_dir)


def _layout_of(handle: Any) -> Optional[dict]:
    """The folders of the loaded library, from the record it carries."""
    return None if os.name == "nt" else ports.library_layout(ports.library_file(handle.connect))


class Board:
    """A connection to the board on COM<port>, opened at once.

    The library holds one connection per process: while this Board is open,
    opening another raises BoardInUseError. Use it in a with statement, or
    call close() when done; a Board that is dropped without close() releases
    the port when it is garbage-collected. Every board method raises
    ZarboLinkError on failure.
    """

    def __init__(self, port: int = 1, library: Optional[str] = None,
                 prefix: Optional[str] = None, assigned_dir: Optional[str] = None) -> None:
        """Opens COM<port> (1 to 9) through the library at library (default:
        the installed one). The error messages name the device that the
        loaded library opens, from the folders it carries a record of;
        prefix and assigned_dir (or $ZARBOLINK_DEVICE_PREFIX and
        $ZARBOLINK_ASSIGNED_DIR) name them for a library without the record.

        Raises TypeError or ValueError for a bad port, OSError when the
        library cannot be loaded, BoardInUseError when a Board is open in this
        process, ZarboLinkError when the port cannot be opened; its words say
        why (no such device, permission denied, in use, not a terminal).
        """
        global _current
        port = _integer(port, "port")
        if not 1 <= port <= 9:
            raise ValueError("port must be 1 to 9 (COM1 to COM9), not %d" % port)
        self.port = port
        self.device = _device_of(port, prefix, assigned_dir)
        if _current is not None:
            gc.collect()  # a dropped Board caught in a reference cycle
        with _lock:
            if _current is not None:
                raise BoardInUseError(OPEN_FAILED, port, self.device, (
                    "COM%d: already connected in this process: a Board is open on COM%d, and the library "
                    "holds one connection per process; close() it first (%d)" % (port, _current.port, OPEN_FAILED)))
            handle = load_chosen(library)
            layout = _layout_of(handle)
            lock_dirs = diagnose.LOCK_DIRS
            if layout is not None:
                self.device = _device_of(port, layout["prefix"], layout["assigned"])
                lock_dirs = layout["locks"]
            result = handle.connect(port)
            if result < 0 and result != OPEN_FAILED:
                # The device opened but would not take its settings; the
                # library keeps it open until close, which no one else could call.
                handle.close()
            if result == OPEN_FAILED and os.name != "nt":
                raise ZarboLinkError(result, port, self.device, diagnose.open_failure(port, self.device, lock_dirs))
            if result < 0:
                raise ZarboLinkError(result, port, self.device)
            self._connection = _Connection(handle, port, self.device)
            _current = self._connection
            self._finalizer = weakref.finalize(self, _release, self._connection)

    def close(self) -> None:
        """Closes the connection; closing twice does nothing."""
        self._finalizer()

    @property
    def closed(self) -> bool:
        """Whether the connection is closed: by close(), or by leaving the with block."""
        return _current is not self._connection

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<zarbolink.Board COM%d (%s)%s>" % (self.port, self.device, " closed" if self.closed else "")

    @staticmethod
    def ports(sysfs: str = "/sys", dev: str = "/dev", by_id: Optional[str] = None,
              prefix: Optional[str] = None, assigned_dir: Optional[str] = None) -> List[dict]:
        """Every serial device of the machine with the COM number that reaches
        it, the same list as `zarbolink ports --json` (see ports.list_ports)."""
        return ports.list_ports(sysfs, dev, by_id, prefix, assigned_dir)

    def _call(self, name: str, *arguments: int) -> int:
        connection = self._connection
        with _lock:
            if _current is not connection:
                raise ZarboLinkError(WRITE_FAILED, self.port, self.device)
            result = getattr(connection.library, name)(*arguments)
            first = not connection.commanded
            connection.commanded = True
        if result == NO_REPLY and first:
            raise ZarboLinkError(result, self.port, self.device, diagnose.no_reply(self.port, self.device))
        if result < 0:
            raise ZarboLinkError(result, self.port, self.device)
        return result

    def _sensor_number(self, number: Any) -> int:
        number = _integer(number, "sensor number")
        if not 1 <= number <= 8:
            raise ZarboLinkError(SENSOR_OUT_OF_RANGE, self.port, self.device)
        return number

    def ping(self) -> None:
        """Asks the board to answer."""
        self._call("ping")

    def beep(self) -> None:
        """Sounds the beeper."""
        self._call("beep")

    def led_on(self) -> None:
        """Switches the user LED on."""
        self._call("ledOn")

    def led_off(self) -> None:
        """Switches the user LED off."""
        self._call("ledOff")

    def sensor(self, number: int) -> int:
        """The reading of sensor number (1 to 8), 0 to 65535."""
        return self._call("sensor", self._sensor_number(number))

    def sensor_max(self, number: int) -> int:
        """The running maximum of sensor number (1 to 8), 0 to 65535."""
        return self._call("sensorMax", self._sensor_number(number))

    def sensor_min(self, number: int) -> int:
        """The running minimum of sensor number (1 to 8), 0 to 65535."""
        return self._call("sensorMin", self._sensor_number(number))

    def motor_on(self) -> None:
        """Switches the motor on."""
        self._call("motorOn")

    def motor_off(self) -> None:
        """Switches the motor off."""
        self._call("motorOff")

    def motor_reverse(self) -> None:
        """Reverses the motor's direction."""
        self._call("motorRd")

    def motor_thisway(self) -> None:
        """Turns the motor this way."""
        self._call("motorThisway")

    def motor_thatway(self) -> None:
        """Turns the motor that way."""
        self._call("motorThatway")

    def motor_coast(self) -> None:
        """Lets the motor coast."""
        self._call("motorCoast")

    def set_motor_power(self, level: int) -> None:
        """Sets the motor power level, 0 to 7."""
        level = _integer(level, "power level")
        if not 0 <= level <= 7:
            raise ZarboLinkError(POWER_OUT_OF_RANGE, self.port, self.device)
        self._call("setMotorPower", level)

    def talk_to_motor(self, selection: int) -> None:
        """Sends the motor selection byte, 0 to 255."""
        selection = _integer(selection, "motor selection")
        if not 0 <= selection <= 255:
            raise ValueError("motor selection must be 0 to 255, not %d" % selection)
        self._call("talk2Motor", selection)
