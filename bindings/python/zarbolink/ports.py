# SPDX-License-Identifier: MIT
"""Which device each COM number names, and the machine's serial devices.

The library opens "COMd" as ASSIGNED_DIR/COMd where that exists (`zarbolink
assign` puts it there), else as PREFIX followed by d-1. Both folders are fixed
when the library is built; ZARBOLINK_ASSIGNED_DIR and ZARBOLINK_DEVICE_PREFIX
in the environment tell this package about a library built with others.
"""

import os
import re
from typing import Dict, List, Optional

DEFAULT_ASSIGNED_DIR = "/dev/zarbolink"
DEFAULT_DEVICE_PREFIX = "/dev/ttyS"

# Serial devices as the kernel names them; ttyS only where a UART answers.
_SERIAL_NAME = re.compile(r"^(ttyS|ttyUSB|ttyACM|ttyAMA|rfcomm)[0-9]+$")
_USB_FIELDS = {"vid": "idVendor", "pid": "idProduct", "manufacturer": "manufacturer",
               "product": "product", "serial": "serial"}


def assigned_dir(folder: Optional[str] = None) -> str:
    """The folder of assigned names: folder, else $ZARBOLINK_ASSIGNED_DIR, else /dev/zarbolink."""
    return folder or os.environ.get("ZARBOLINK_ASSIGNED_DIR") or DEFAULT_ASSIGNED_DIR


def device_prefix(prefix: Optional[str] = None) -> str:
    """The device prefix: prefix, else $ZARBOLINK_DEVICE_PREFIX, else /dev/ttyS."""
    return prefix or os.environ.get("ZARBOLINK_DEVICE_PREFIX") or DEFAULT_DEVICE_PREFIX


def com_device(port: int, prefix: Optional[str] = None, assigned: Optional[str] = None) -> str:
    """The path the library opens for COM<port> (1 to 9)."""
    name = os.path.join(assigned_dir(assigned), "COM%d" % port)
    if os.path.exists(name):
        return name
    return "%s%d" % (device_prefix(prefix), port - 1)


def com_via(port: int, assigned: Optional[str] = None) -> str:
    """"assigned" when COM<port> is an assigned name, else "prefix"."""
    return "assigned" if os.path.exists(os.path.join(assigned_dir(assigned), "COM%d" % port)) else "prefix"


def _read(path: str) -> Optional[str]:
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read().strip()
    except OSError:
        return None


def _usb_details(tty_entry: str) -> Optional[Dict[str, Optional[str]]]:
    """Vendor, product and names of the USB device above a tty, or None."""
    folder = os.path.realpath(os.path.join(tty_entry, "device"))
    while folder not in ("/", "") and os.path.isdir(folder):
        if os.path.exists(os.path.join(folder, "idVendor")):
            return {key: _read(os.path.join(folder, name)) for key, name in _USB_FIELDS.items()}
        folder = os.path.dirname(folder)
    return None


def _is_real_port(name: str, tty_entry: str) -> bool:
    # Port type 0 is "unknown": a ttyS node with no UART behind it.
    return not name.startswith("ttyS") or _read(os.path.join(tty_entry, "type")) not in (None, "0")


def _names_by_target(folder: str) -> Dict[str, str]:
    names = {}
    try:
        entries = sorted(os.listdir(folder))
    except OSError:
        return names
    for entry in entries:
        path = os.path.join(folder, entry)
        names.setdefault(os.path.realpath(path), path)
    return names


def _com_numbers(prefix: Optional[str], assigned: Optional[str]) -> Dict[str, tuple]:
    """Real device path -> (COM number, "assigned" or "prefix"), lowest number first."""
    numbers: Dict[str, tuple] = {}
    for port in range(1, 10):
        path = com_device(port, prefix, assigned)
        if os.path.exists(path):
            numbers.setdefault(os.path.realpath(path), (port, com_via(port, assigned)))
    return numbers


def list_ports(sysfs: str = "/sys", dev: str = "/dev", by_id: Optional[str] = None,
               prefix: Optional[str] = None, assigned: Optional[str] = None) -> List[dict]:
    """Every serial device of the machine, as `zarbolink ports --json` lists them.

    Each entry has "device" (the path under dev), "by_id" (its
    /dev/serial/by-id name or None), "usb" (None or a dict of "vid", "pid",
    "manufacturer", "product", "serial"), "com" (the COM number that reaches
    it with this library, or None) and "com_via" ("assigned", "prefix" or
    None). sysfs, dev, by_id, prefix and assigned say where to look.
    """
    class_folder = os.path.join(sysfs, "class", "tty")
    try:
        names = sorted(os.listdir(class_folder), key=lambda n: (re.sub(r"[0-9]+$", "", n), len(n), n))
    except OSError:
        names = []
    stable_names = _names_by_target(by_id or os.path.join(dev, "serial", "by-id"))
    numbers = _com_numbers(prefix, assigned)
    ports = []
    for name in names:
        entry = os.path.join(class_folder, name)
        if not _SERIAL_NAME.match(name) or not _is_real_port(name, entry):
            continue
        device = os.path.join(dev, name)
        com, via = numbers.get(os.path.realpath(device), (None, None))
        ports.append({"device": device, "by_id": stable_names.get(os.path.realpath(device)),
                      "usb": _usb_details(entry), "com": com, "com_via": via})
    return ports
