# SPDX-License-Identifier: MIT
"""Words for the failures a new user meets: the library only says -101 when a
port will not open, so this looks at the device, /proc and the lock files to
tell which case it is, without opening the device."""

import grp
import os
import pwd
import stat
import struct
from typing import List, Optional, Sequence, Tuple

from .errors import NO_REPLY, OPEN_FAILED

from .ports import DEFAULT_LOCK_DIRS

# Where terminal programs leave their UUCP lock files (/var/lock is often a link to /run/lock).
LOCK_DIRS = DEFAULT_LOCK_DIRS
# The largest PID the kernel can hand out (below PID_MAX_LIMIT, 2**22).
LARGEST_PID = 4194303
# What a lock file says, as the library reads it (link/posix/devicePolicy.h).
NO_LOCK, STALE, OWN, HELD = "none", "stale", "own", "held"


def escaped(text: str) -> str:
    """Outside words (a process name, a device's strings) for a terminal:
    printable ASCII as it is, a backslash doubled, any other byte as \\xNN."""
    shown = []
    for byte in text.encode("utf-8", "surrogateescape"):
        if byte == 0x5C:
            shown.append("\\\\")
        elif 0x20 <= byte < 0x7F:
            shown.append(chr(byte))
        else:
            shown.append("\\x%02x" % byte)
    return "".join(shown)


def _command_of(pid: int) -> str:
    """The name of process pid, escaped; "?" when it cannot be read."""
    try:
        with open("/proc/%d/comm" % pid, "rb") as comm:
            return escaped(comm.read().rstrip(b"\n").decode("utf-8", "surrogateescape"))
    except OSError:
        return "?"


def lock_owner(content: bytes) -> int:
    """The PID that the content of a UUCP lock file names: ASCII digits
    (space-padded, then optional newline) or, in exactly four bytes that are
    not such text, a native int; 0 when it names none or a number outside
    1 to LARGEST_PID."""
    text = content.lstrip(b" ")
    digits = len(text) - len(text.lstrip(b"0123456789"))
    if digits and not text[digits:].strip(b" \r\n"):
        pid = int(text[:digits])
        return pid if pid <= LARGEST_PID else 0
    if len(content) == 4:
        pid = struct.unpack("=i", content)[0]
        return pid if 0 < pid <= LARGEST_PID else 0
    return 0


def read_lock_file(path: str) -> Tuple[str, int]:
    """The verdict on the lock file at path (NO_LOCK, STALE, OWN or HELD) and
    the PID it names (0 for none). Opened without following a link and without
    blocking: anyone may put a FIFO in a shared lock folder. A file of 64 bytes
    or more is no lock."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return NO_LOCK, 0
    try:
        content = os.read(descriptor, 64)
    except OSError:
        return NO_LOCK, 0
    finally:
        os.close(descriptor)
    pid = lock_owner(content) if 0 < len(content) < 64 else 0
    if pid == 0:
        return NO_LOCK, 0
    if pid == os.getpid():
        return OWN, pid
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return STALE, pid
    except PermissionError:
        pass  # alive, another user's
    return HELD, pid


def _where(port: int, device: str) -> str:
    return "COM%d (%s)" % (port, device)


def _name(lookup, number: int) -> str:
    try:
        return lookup(number)[0]
    except KeyError:
        return str(number)


def _permission_words(device: str) -> str:
    try:
        status = os.stat(device)
    except OSError:  # a folder on the way is closed to us
        return "permission denied"
    group = _name(grp.getgrgid, status.st_gid)
    words = "permission denied: it belongs to %s, group %s, mode %s" % (
        _name(pwd.getpwuid, status.st_uid), group, stat.filemode(status.st_mode))
    if group in ("root", "tty"):  # joining either would give far more than this port
        return words + "; ask the administrator to give it the group dialout"
    return words + "; to join its group run `sudo usermod -aG %s $USER`, then log out and in" % group


def holders(device: str, ignored: Optional[int] = None) -> List[Tuple[int, str]]:
    """The processes (pid, command name) that have device open, as far as /proc
    shows; ignored is a descriptor of this process not to count."""
    try:
        wanted = os.stat(device).st_rdev
    except OSError:
        return []
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            descriptors = os.listdir("/proc/%s/fd" % entry)
        except OSError:
            continue
        for descriptor in descriptors:
            if int(entry) == os.getpid() and descriptor == str(ignored):
                continue
            try:
                status = os.stat("/proc/%s/fd/%s" % (entry, descriptor))
            except OSError:
                continue
            if stat.S_ISCHR(status.st_mode) and status.st_rdev == wanted:
                found.append((int(entry), _command_of(int(entry))))
                break
    return found


def _lockers(device: str) -> List[int]:
    """The processes that hold a flock on device, from /proc/locks."""
    try:
        status = os.stat(device)
    except OSError:
        return []
    node = "%02x:%02x:%d" % (os.major(status.st_dev), os.minor(status.st_dev), status.st_ino)
    try:
        with open("/proc/locks", encoding="utf-8") as locks:
            return [int(fields[4]) for fields in (line.split() for line in locks)
                    if len(fields) > 5 and fields[1] == "FLOCK" and fields[5] == node]
    except OSError:
        return []


def _in_use_words(device: str, ignored: Optional[int] = None) -> str:
    processes = holders(device, ignored)
    # Of those, the ones holding its lock are the ones in the way.
    lockers = _lockers(device)
    if any(pid in lockers for pid, _ in processes):
        processes = [(pid, name) for pid, name in processes if pid in lockers]
    if any(pid == os.getpid() for pid, _ in processes):
        return "already connected in this process"
    if not processes:
        return "in use by another program"
    return "in use by " + ", ".join("process %d (%s)" % process for process in processes)


def _is_terminal(rdev: int) -> bool:
    """Whether the character device numbered rdev is a terminal of any kind:
    a driver in the kernel's list of tty drivers has it."""
    major, minor = os.major(rdev), os.minor(rdev)
    try:
        with open("/proc/tty/drivers", encoding="utf-8", errors="replace") as drivers:
            lines = drivers.read().splitlines()
    except OSError:
        return True  # no list to ask: the other checks speak
    for fields in (line.split() for line in lines):
        if len(fields) < 5 or fields[2] != str(major):
            continue
        first, _, last = fields[3].partition("-")
        if first.isdigit() and int(first) <= minor <= int(last if last.isdigit() else first):
            return True
    return False


def _uucp_locker(device: str, lock_dirs: Sequence[str]) -> Optional[Tuple[int, str]]:
    """The live process (pid, command name) other than this one whose UUCP
    lock file LCK..<name of the device> is in one of lock_dirs, or None."""
    name = "LCK.." + os.path.basename(os.path.realpath(device))
    for folder in lock_dirs:
        verdict, pid = read_lock_file(os.path.join(folder, name))
        if verdict == HELD:
            return pid, _command_of(pid)
    return None


def open_failure(port: int, device: str, lock_dirs: Sequence[str] = LOCK_DIRS) -> str:
    """Why COM<port> (device) would not open, in one sentence ending with (-101).
    lock_dirs are the folders of UUCP lock files."""
    where = _where(port, device)
    if os.path.islink(device) and not os.path.exists(device):
        target = os.path.normpath(os.path.join(os.path.dirname(device), os.readlink(device)))
        return "COM%d is assigned to %s, which is not present (%d)" % (port, target, OPEN_FAILED)
    locker = _uucp_locker(device, lock_dirs) if os.path.exists(device) else None
    if locker:
        return "COM%d is in use by PID %d (%s) (%d)" % (port, locker[0], locker[1], OPEN_FAILED)
    # Decided without opening the device: that raises DTR and RTS, which can
    # reset a board or wake a modem.
    try:
        status = os.stat(device)
    except FileNotFoundError:
        cause = "no such device; `zarbolink ports` lists the serial devices"
    except PermissionError:
        cause = _permission_words(device)
    except OSError as error:
        cause = error.strerror.lower()
    else:
        if not stat.S_ISCHR(status.st_mode) or not _is_terminal(status.st_rdev):
            cause = "not a serial terminal"
        elif not os.access(device, os.R_OK | os.W_OK):
            cause = _permission_words(device)
        elif holders(device):
            cause = _in_use_words(device)
        else:
            cause = "could not open the serial port"
    return "%s: %s (%d)" % (where, cause, OPEN_FAILED)


def no_reply(port: int, device: str) -> str:
    """The words for a first command that got no reply."""
    return ("no reply from the board on %s: is it switched on and on this port? "
            "`zarbolink find` looks on every port (%d)" % (_where(port, device), NO_REPLY))
