# SPDX-License-Identifier: MIT
"""Control a Zarbo board through the ZarboLink library (ctypes, no other
dependencies).

    import zarbolink
    with zarbolink.Board(port=1) as board:
        board.ping()
        print(board.sensor(3))
        board.motor_on()

The library holds one connection per process, so only one Board can be open
at a time. Failures raise ZarboLinkError (an OSError), whose code is the
library's negative result, with the port and device; its words are those of
zarbolink_strerror() in C, and for a port that will not open or a board that
never answers they say why. Board.ports() lists the serial devices;
`python -m zarbolink` runs the commands of the zarbolink program.
"""

from ._version import __version__
from .board import Board
from .library import LibraryNotFoundError
from .errors import (
    EVENT_MASK_FAILED, HANDSHAKING_FAILED, LINE_SETTINGS_FAILED, NO_ACKNOWLEDGE,
    NO_BYTE_AFTER_EVENT, NO_HEADER, NO_REPLY, OPEN_FAILED, POWER_OUT_OF_RANGE,
    READ_FAILED, READ_TIMEOUTS_FAILED, SENSOR_OUT_OF_RANGE, WRITE_FAILED,
    BoardInUseError, ZarboLinkError, strerror,
)

__all__ = [
    "__version__", "Board", "BoardInUseError", "LibraryNotFoundError", "ZarboLinkError", "strerror",
    "OPEN_FAILED", "LINE_SETTINGS_FAILED", "HANDSHAKING_FAILED", "WRITE_FAILED",
    "READ_TIMEOUTS_FAILED", "EVENT_MASK_FAILED", "NO_REPLY", "READ_FAILED",
    "NO_HEADER", "NO_ACKNOWLEDGE", "NO_BYTE_AFTER_EVENT", "POWER_OUT_OF_RANGE",
    "SENSOR_OUT_OF_RANGE",
]
