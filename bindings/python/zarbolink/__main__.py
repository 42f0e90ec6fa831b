# SPDX-License-Identifier: MIT
"""python -m zarbolink: the commands of the zarbolink program, through this package."""

import argparse
import json
import os
import sys
import time
from typing import Callable, List, Optional

from . import ports
from .diagnose import escaped as _escaped
from .board import Board
from .errors import ZarboLinkError
from .loader import load_chosen

_MOTOR_ACTIONS = {"on": "motor_on", "off": "motor_off", "reverse": "motor_reverse",
                  "thisway": "motor_thisway", "thatway": "motor_thatway", "coast": "motor_coast"}


def _number(text: str) -> int:
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %s" % text) from None


def _ranged(low: int, high: int, what: str) -> Callable[[str], int]:
    def parse(text: str) -> int:
        value = _number(text)
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("%s must be %d to %d" % (what, low, high))
        return value
    return parse


def _not_negative(what: str) -> Callable[[str], int]:
    return _ranged(0, 2**31 - 1, what)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m zarbolink", description="Talk to a Zarbo board.")
    parser.add_argument("-p", "--port", type=_ranged(1, 9, "port"), default=1, help="COM port number, 1 to 9")
    parser.add_argument("--lib", help="the ZarboLink library to load")
    # The library's own record of its folders comes first: these are for one without it.
    parser.add_argument("--prefix", help="COMd is PREFIX followed by d-1, for a library without a record of "
                        "its folders (default $ZARBOLINK_DEVICE_PREFIX, else /dev/ttyS)")
    parser.add_argument("--assigned-dir", help="folder of assigned COM names, for a library without that record "
                        "(default $ZARBOLINK_ASSIGNED_DIR, else /dev/zarbolink)")
    parser.add_argument("--sysfs", default="/sys", help="where sysfs is, for ports (default /sys)")
    parser.add_argument("--by-id-dir", help="folder of stable device names, for ports (default /dev/serial/by-id)")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser("ping", help="ask the board to answer")
    commands.add_parser("beep", help="sound the beeper")
    commands.add_parser("led", help="switch the user LED").add_argument("state", choices=["on", "off"])
    sensor = commands.add_parser("sensor", help="print a sensor's reading, maximum or minimum")
    sensor.add_argument("number", type=_ranged(1, 8, "sensor number"))
    extreme = sensor.add_mutually_exclusive_group()
    extreme.add_argument("--max", action="store_true")
    extreme.add_argument("--min", action="store_true")
    commands.add_parser("motor", help="drive the motor").add_argument("action", choices=list(_MOTOR_ACTIONS))
    commands.add_parser("power", help="set the motor power").add_argument("level", type=_ranged(0, 7, "power level"))
    commands.add_parser("talk", help="send the motor selection byte").add_argument(
        "selection", type=_ranged(0, 255, "motor selection"))
    watch = commands.add_parser("watch", help="show all eight sensors until Ctrl-C (or N samples)")
    watch.add_argument("--count", type=_not_negative("count"), help="samples to take (default: until Ctrl-C)")
    watch.add_argument("--interval", type=_not_negative("interval"), default=500, help="milliseconds between")
    commands.add_parser("ports", help="list the serial devices and their COM numbers").add_argument(
        "--json", action="store_true")
    commands.add_parser("find", help="ping every COM number and say where a board answers")
    return parser


def _exchange(board: Board, options: argparse.Namespace) -> str:
    """Runs the one command and returns the line that says it went well."""
    port = "COM%d: " % options.port
    command = options.command
    if command == "ping":
        board.ping()
        return port + "board answered"
    if command == "beep":
        board.beep()
        return port + "beep"
    if command == "led":
        board.led_on() if options.state == "on" else board.led_off()
        return port + "LED " + options.state
    if command == "sensor":
        read = board.sensor_max if options.max else board.sensor_min if options.min else board.sensor
        return str(read(options.number))
    if command == "motor":
        getattr(board, _MOTOR_ACTIONS[options.action])()
        return port + "motor " + options.action
    if command == "power":
        board.set_motor_power(options.level)
        return port + "motor power %d" % options.level
    board.talk_to_motor(options.selection)
    return port + "motor selection %d" % options.selection


def _watch(board: Board, options: argparse.Namespace) -> None:
    live = sys.stdout.isatty()
    print("  time" + "".join("     s%d" % number for number in range(1, 9)))
    start = time.monotonic()
    sample = 0
    try:
        while options.count is None or sample < options.count:
            if sample > 0:
                time.sleep(options.interval / 1000)
            readings = [board.sensor(number) for number in range(1, 9)]
            line = "%6.1f" % (time.monotonic() - start) + "".join("  %5d" % r for r in readings)
            print(("\r" + line) if live else line, end="" if live else "\n", flush=True)
            sample += 1
    except KeyboardInterrupt:
        pass
    if live:
        print()


def _take_library_folders(options: argparse.Namespace) -> None:
    """Sets options.prefix and options.assigned_dir to the folders of the library
    that Board would load (--lib, else the package's search), from the record it
    carries, read without calling into it; leaves them for a library without one.
    Raises OSError when no library loads."""
    if os.name == "nt":
        return
    handle = load_chosen(options.lib)
    layout = ports.library_layout(ports.library_file(handle.connect))
    if layout is not None:
        options.prefix, options.assigned_dir = layout["prefix"], layout["assigned"]


def _com_text(entry: dict, options: argparse.Namespace) -> str:
    if entry["com_via"] == "user":
        return "COM%d (assigned, for this user)" % entry["com"]
    if entry["com_via"] == "assigned":
        return "COM%d (assigned)" % entry["com"]
    if entry["com_via"] == "prefix":
        return "COM%d (%s)" % (entry["com"], os.path.basename("%s%d" % (ports.device_prefix(options.prefix), entry["com"] - 1)))
    free = ports.free_com_number(options.prefix, options.assigned_dir)
    if free is None:
        return "no COM number, and COM1 to COM9 are all taken"
    return "no COM number: `zarbolink assign COM%d %s`" % (free, entry["device"])


def _latency_timer(sysfs: str, device: str) -> str:
    """The USB adapter's latency timer in ms where sysfs has one, else ""."""
    path = os.path.join(sysfs, "class", "tty", os.path.basename(device), "device", "latency_timer")
    try:
        with open(path) as attribute:
            return attribute.read().strip()
    except OSError:
        return ""


def _show_ports(options: argparse.Namespace) -> int:
    try:
        _take_library_folders(options)
    except OSError as error:
        # Listing needs no library: say whose folders the COM numbers are then.
        print("zarbolink: %s\nzarbolink: COM numbers are shown for prefix %s and assigned folder %s, which may "
              "not be the library's; choose it with --lib FILE"
              % (error, ports.device_prefix(options.prefix), ports.assigned_dir(options.assigned_dir)),
              file=sys.stderr)
    entries = Board.ports(sysfs=options.sysfs, by_id=options.by_id_dir, prefix=options.prefix,
                          assigned_dir=options.assigned_dir)
    if options.json:
        print(json.dumps(entries, indent=2))
        return 0
    if not entries:
        print("zarbolink: no serial device found", file=sys.stderr)
        return 1
    for entry in entries:
        print("%s: %s" % (entry["device"], _com_text(entry, options)))
        usb = entry["usb"]
        if usb:
            names = "".join(", " + _escaped(usb[key]) for key in ("manufacturer", "product") if usb[key])
            serial = ", serial " + _escaped(usb["serial"]) if usb["serial"] else ""
            print("    USB %s:%s%s%s" % (_escaped(usb["vid"]), _escaped(usb["pid"]), names, serial))
        latency = _latency_timer(options.sysfs, entry["device"])
        if latency:
            print("    latency timer %s ms" % _escaped(latency))
        if entry["by_id"]:
            print("    " + entry["by_id"])
    return 0


def _find(options: argparse.Namespace) -> int:
    _take_library_folders(options)
    found = []
    for port in range(1, 10):
        device, via = ports.com_route(port, options.prefix, options.assigned_dir)
        if via is None:
            continue
        try:
            with Board(port, options.lib, options.prefix, options.assigned_dir) as board:
                board.ping()
            outcome = "board answered"
            found.append(port)
        except ZarboLinkError as error:
            outcome = str(error)
        print("COM%d  %s: %s" % (port, device, outcome))
    if not found:
        print("zarbolink: no board answered", file=sys.stderr)
        return 1
    for port in found:
        print("board found on COM%d" % port)
    return 0


def main(arguments: Optional[List[str]] = None) -> int:
    """Runs one command line; returns the exit status (0, 1 on failure, 2 for usage)."""
    options = _parser().parse_args(arguments)
    if options.command == "ports":
        return _show_ports(options)
    try:
        if options.command == "find":
            return _find(options)
        with Board(options.port, options.lib, options.prefix, options.assigned_dir) as board:
            if options.command == "watch":
                _watch(board, options)
            else:
                print(_exchange(board, options))
    except ZarboLinkError as error:
        words = str(error)
        if not words.startswith("COM"):
            words = "COM%d: %s" % (options.port, words)
        print("zarbolink: " + words, file=sys.stderr)
        return 1
    except OSError as error:
        print("zarbolink: %s (choose the library with --lib FILE)" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
