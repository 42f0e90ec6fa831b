# SPDX-License-Identifier: MIT
"""Error codes of the ZarboLink library and their words, as in zarbolink.h."""

from typing import Optional

OPEN_FAILED = -101
LINE_SETTINGS_FAILED = -102
HANDSHAKING_FAILED = -103
WRITE_FAILED = -104
READ_TIMEOUTS_FAILED = -105
EVENT_MASK_FAILED = -106
NO_REPLY = -107
READ_FAILED = -108
NO_HEADER = -109
NO_ACKNOWLEDGE = -111
NO_BYTE_AFTER_EVENT = -112
POWER_OUT_OF_RANGE = -115
SENSOR_OUT_OF_RANGE = -210

_WORDS = {
    OPEN_FAILED: "could not open the serial port",
    LINE_SETTINGS_FAILED: "could not apply the line settings 9600 8N1",
    HANDSHAKING_FAILED: "could not switch off flow control",
    WRITE_FAILED: "could not send the command: the port is not open or the write failed",
    READ_TIMEOUTS_FAILED: "could not make reads non-blocking",
    EVENT_MASK_FAILED: "could not set the receive event",
    NO_REPLY: "no reply from the board within 100 ms",
    READ_FAILED: "reading from the serial port failed",
    NO_HEADER: "the board's answer had no reply header",
    NO_ACKNOWLEDGE: "the board did not acknowledge the command",
    NO_BYTE_AFTER_EVENT: "the serial port reported data but delivered none",
    POWER_OUT_OF_RANGE: "motor power must be 0 to 7",
    SENSOR_OUT_OF_RANGE: "sensor number must be 1 to 8",
}


def strerror(code: int) -> str:
    """Words for a result of the library, ending with the code; takes the code
    with either sign."""
    code = -abs(code)
    if code not in _WORDS:
        return "not a ZarboLink error code"
    return "%s (%d)" % (_WORDS[code], code)


class ZarboLinkError(OSError):
    """A call into the library failed.

    code (also errno) is the library's negative result, port the COM number
    and device the path behind it where known. str() gives the words, ending
    with the code.
    """

    def __init__(self, code: int, port: Optional[int] = None, device: Optional[str] = None,
                 words: Optional[str] = None) -> None:
        super().__init__(code, words or strerror(code))
        self.code = code
        self.port = port
        self.device = device

    def __str__(self) -> str:
        return self.strerror


class BoardInUseError(ZarboLinkError):
    """A second Board was opened while one is open in this process (-101)."""
