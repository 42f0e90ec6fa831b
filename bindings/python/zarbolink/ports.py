# SPDX-License-Identifier: MIT
"""Which device each COM number names, and the machine's serial devices.

The library opens "COMd" as the first of these names that exists in any
form (a dangling link too, which then fails): the user's own
$XDG_CONFIG_HOME/zarbolink/COMd (or ~/.config/zarbolink/COMd; not in a
process with raised privileges), the system's ASSIGNED_DIR/COMd (`zarbolink
assign` puts it there), else PREFIX followed by d-1. The system folders are
fixed when the library is built, and the library carries them in a record
of its own, which library_layout() reads; without a library,
ZARBOLINK_ASSIGNED_DIR and ZARBOLINK_DEVICE_PREFIX in the environment tell
this package about a library built with others. These rules are the
library's (link/posix/devicePolicy.h), held to it by a table of cases that
both test suites read.
"""

import ctypes
import os
import re
import stat
from typing import Any, Dict, List, Optional, Tuple

DEFAULT_ASSIGNED_DIR = "/dev/zarbolink"
DEFAULT_DEVICE_PREFIX = "/dev/ttyS"
DEFAULT_LOCK_DIRS = ("/var/lock", "/run/lock")
_AT_SECURE = 23  # getauxval: the process runs with raised privileges
# The start of the record of folders in the library's read-only data.
_LAYOUT_MARKER = b"ZarboLink device layout 1\n"
# Where the marker is looked for and how much of the record is read, as the
# library's tools do (devicePolicy.h): a file of any size costs little.
_LAYOUT_SCAN_LIMIT = 16 << 20
_LAYOUT_RECORD_LIMIT = 16 << 10


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def library_file(function: Any) -> Optional[str]:
    """The file of the loaded library that function (a ctypes function of it) lives in, or None."""
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except AttributeError:
        return None
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    dladdr.restype = ctypes.c_int
    info = _DlInfo()
    address = ctypes.cast(function, ctypes.c_void_p).value
    if not address or dladdr(address, ctypes.byref(info)) == 0 or not info.dli_fname:
        return None
    return os.fsdecode(info.dli_fname)


def library_layout(path: Optional[str]) -> Optional[Dict[str, Any]]:
    """The folders that the library file at path was built to look in, from the
    record it carries: {"assigned": folder, "prefix": prefix, "locks": [folders]},
    or None when the file cannot be read or carries no record."""
    try:
        with open(path or "", "rb") as file:
            head = file.read(_LAYOUT_SCAN_LIMIT)
            start = head.find(_LAYOUT_MARKER)
            if start < 0:
                return None
            record = head[start + len(_LAYOUT_MARKER):][:_LAYOUT_RECORD_LIMIT]
            record += file.read(_LAYOUT_RECORD_LIMIT - len(record))
    except OSError:
        return None
    fields = {}
    # A record cut short ends with the file; a line without "=" sets nothing.
    for line in record.partition(b"\0")[0].split(b"\n"):
        key, equals, value = line.partition(b"=")
        if equals:
            fields[key.decode("ascii", "replace")] = os.fsdecode(value)
    if not {"assigned", "prefix", "locks"} <= fields.keys():
        return None
    return {"assigned": fields["assigned"], "prefix": fields["prefix"],
            "locks": [folder for folder in fields["locks"].split(":") if folder]}

# Serial devices as the kernel names them; ttyS only where a UART answers.
_SERIAL_NAME = re.compile(r"^(ttyS|ttyUSB|ttyACM|ttyAMA|rfcomm)([0-9]+)$")
_USB_FIELDS = {"vid": "idVendor", "pid": "idProduct", "manufacturer": "manufacturer",
               "product": "product", "serial": "serial"}


def assigned_dir(folder: Optional[str] = None) -> str:
    """The folder of assigned names: folder, else $ZARBOLINK_ASSIGNED_DIR, else /dev/zarbolink."""
    return folder or os.environ.get("ZARBOLINK_ASSIGNED_DIR") or DEFAULT_ASSIGNED_DIR


def device_prefix(prefix: Optional[str] = None) -> str:
    """The device prefix: prefix, else $ZARBOLINK_DEVICE_PREFIX, else /dev/ttyS."""
    return prefix or os.environ.get("ZARBOLINK_DEVICE_PREFIX") or DEFAULT_DEVICE_PREFIX


def raised_privileges() -> bool:
    """Whether this process runs with privileges its user does not have, as the
    library decides it: setuid, setgid or capabilities (AT_SECURE), or root
    through sudo (SUDO_UID names another user, as under `sudo -E`)."""
    if os.name == "nt":
        return False
    if os.geteuid() == 0 and os.environ.get("SUDO_UID", "0") != "0":
        return True
    try:
        getauxval = ctypes.CDLL(None).getauxval
    except AttributeError:  # a C library without it
        return os.getuid() != os.geteuid() or os.getgid() != os.getegid()
    getauxval.argtypes = [ctypes.c_ulong]
    getauxval.restype = ctypes.c_ulong
    return getauxval(_AT_SECURE) != 0


def user_assigned_dir() -> Optional[str]:
    """The user's folder of assigned names: $XDG_CONFIG_HOME/zarbolink where
    that is an absolute path, else $HOME/.config/zarbolink where HOME is one;
    None when neither is, on Windows, and with raised privileges (raised_privileges())."""
    if os.name == "nt" or raised_privileges():
        return None
    for variable, below in (("XDG_CONFIG_HOME", "zarbolink"), ("HOME", ".config/zarbolink")):
        value = os.environ.get(variable, "")
        if value.startswith("/"):
            return os.path.join(value, below)
    return None


def com_route(port: int, prefix: Optional[str] = None, assigned: Optional[str] = None) -> Tuple[str, Optional[str]]:
    """The path the library opens for COM<port> (1 to 9) and how it got there:
    "user" (the user's own name), "assigned" (the system's), "prefix", or None
    when no name exists, with the prefix's path. Outside 1 to 9: ("", None)."""
    if not 1 <= port <= 9:
        return "", None
    for folder, via in ((user_assigned_dir(), "user"), (assigned_dir(assigned), "assigned")):
        if folder:
            name = os.path.join(folder, "COM%d" % port)
            if os.path.lexists(name):
                return name, via
    name = "%s%d" % (device_prefix(prefix), port - 1)
    return name, "prefix" if os.path.lexists(name) else None


def com_device(port: int, prefix: Optional[str] = None, assigned: Optional[str] = None) -> str:
    """The path the library opens for COM<port> (1 to 9)."""
    return com_route(port, prefix, assigned)[0]


def free_com_number(prefix: Optional[str] = None, assigned: Optional[str] = None) -> Optional[int]:
    """The lowest COM number whose names do not exist in any form, or None."""
    return next((port for port in range(1, 10) if com_route(port, prefix, assigned)[1] is None), None)


def _read(path: str) -> Optional[str]:
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read().strip()
    except OSError:
        return None


def _usb_details(tty_entry: str, sysfs: str) -> Optional[Dict[str, Optional[str]]]:
    """Vendor, product and names of the USB device above a tty in sysfs, or None."""
    root = os.path.realpath(sysfs)
    folder = os.path.realpath(tty_entry)
    while len(folder) > len(root):
        if os.path.exists(os.path.join(folder, "idVendor")):
            return {key: _read(os.path.join(folder, name)) for key, name in _USB_FIELDS.items()}
        folder = os.path.dirname(folder)
    return None


def _is_real_port(name: str, tty_entry: str) -> bool:
    # Port type 0 is "unknown": a ttyS node with no UART behind it.
    return not name.startswith("ttyS") or _read(os.path.join(tty_entry, "type")) not in (None, "", "0")


def _names_by_target(folder: str) -> Dict[str, str]:
    names: Dict[str, str] = {}
    try:
        entries = sorted(os.listdir(folder))
    except OSError:
        return names
    for entry in entries:
        path = os.path.join(folder, entry)
        names.setdefault(os.path.realpath(path), path)
    return names


def _is_character_device(path: str) -> bool:
    try:
        return stat.S_ISCHR(os.stat(path).st_mode)
    except OSError:
        return False


def list_ports(sysfs: str = "/sys", dev: str = "/dev", by_id: Optional[str] = None,
               prefix: Optional[str] = None, assigned: Optional[str] = None) -> List[dict]:
    """Every serial device of the machine, as `zarbolink ports --json` lists them:
    those in sysfs by kind and number (ttyS2 before ttyS10), then any other
    terminal that a COM number reaches, such as a pseudo-terminal.

    Each entry has "device" (the path under dev), "by_id" (its
    /dev/serial/by-id name or None), "usb" (None or a dict of "vid", "pid",
    "manufacturer", "product", "serial"), "com" (the COM number that reaches
    it with this library, an assigned one first, or None) and "com_via"
    ("user", "assigned", "prefix" or None). sysfs, dev, by_id, prefix and assigned
    say where to look.
    """
    class_folder = os.path.join(sysfs, "class", "tty")
    try:
        names = [match for match in map(_SERIAL_NAME.match, os.listdir(class_folder)) if match]
    except OSError:
        names = []
    names.sort(key=lambda match: (match.group(1), int(match.group(2))))
    stable_names = _names_by_target(by_id or os.path.join(dev, "serial", "by-id"))
    ports = []
    for match in names:
        entry = os.path.join(class_folder, match.group(0))
        if _is_real_port(match.group(0), entry):
            device = os.path.join(dev, match.group(0))
            ports.append({"device": device, "by_id": stable_names.get(os.path.realpath(device)),
                          "usb": _usb_details(entry, sysfs), "com": None, "com_via": None})
    for via in ("user", "assigned", "prefix"):
        for port in range(1, 10):
            path, route = com_route(port, prefix, assigned)
            target = os.path.realpath(path)
            if route != via or not _is_character_device(target):
                continue
            known = next((entry for entry in ports if os.path.realpath(entry["device"]) == target), None)
            if known is None:
                known = {"device": target, "by_id": stable_names.get(target), "usb": None, "com": None,
                         "com_via": None}
                ports.append(known)
            if known["com"] is None:
                known["com"], known["com_via"] = port, via
    return ports
