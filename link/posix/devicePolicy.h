// SPDX-License-Identifier: MIT
// Which device "COMd" names and whether another program holds it: the rules
// that the library follows on open and that the tools describe. "COMd" names
// the first of these that exists in any form (a device, a link, a dangling
// link, a plain file):
//   1. the user's own assignment, $XDG_CONFIG_HOME/zarbolink/COMd, or with no
//      absolute XDG_CONFIG_HOME, $HOME/.config/zarbolink/COMd (an absolute
//      HOME only); ignored with raised privileges, as the loader ignores
//      LD_LIBRARY_PATH there;
//   2. the system's assignment, <assigned folder>/COMd;
//   3. only when neither exists, <prefix>(d-1), so COM1 is /dev/ttyS0 by default.
// A device is held when a UUCP lock file LCK..<device name> in one of the lock
// folders names a living process other than this one. Nothing here
// allocates: open must work when memory runs out.
#pragma once

#include <limits.h>
#include <sys/types.h>

#include <array>
#include <cstddef>

namespace devicePolicy {

using Path = std::array<char, PATH_MAX>;

// Where one build of the library looks; each a NUL-terminated string.
struct Layout {
    const char* assignedDirectory;  // the system's assignments: this/COMd
    const char* prefix;             // else prefix followed by d-1
    const char* lockDirectories;    // folders of UUCP lock files, ':'-separated
};

// The record a library carries in its read-only data so that a host can
// tell where it looks: this marker, then the lines "assigned=FOLDER",
// "prefix=PREFIX" and "locks=FOLDERS", each ending in '\n', then a NUL.
#define ZARBOLINK_LAYOUT_MARKER "ZarboLink device layout 1\n"
// A host looks for the marker in the first layoutScanLimit bytes of the file
// and reads at most layoutRecordLimit bytes after it (to its NUL or the end
// of the file, a record cut short), so that a file of any size, chosen by
// mistake, costs it little memory and time. The record lies in the first
// pages of the library; three paths of PATH_MAX bytes fit.
constexpr size_t layoutScanLimit = 16 << 20;
constexpr size_t layoutRecordLimit = 16 << 10;

// The layout this library was built with, and its record (builtLayout.cpp,
// compiled into the library alone: a host reads the record of the library
// it loaded, never a copy of its own).
extern const Layout builtLayout;

// The largest PID the kernel can hand out (below PID_MAX_LIMIT, 2^22).
constexpr long largestPid = 4194303;

// Whether this process runs with privileges its user does not have: setuid,
// setgid or file capabilities (getauxval(AT_SECURE)), or root through sudo
// (SUDO_UID names another user, as under `sudo -E`). The user's own
// assignments are not followed then.
bool runsWithRaisedPrivileges();

// Writes into folder the user's own folder of assignments (see the top of
// this file); false when there is none to look at: raised privileges, no
// absolute XDG_CONFIG_HOME or HOME, a path too long.
bool userFolder(Path& folder);

// Which of the names COMd was found at.
enum class Via { none, user, assigned, prefix };

// The name that "COM<number>" opens, written into path: the user's, the
// system's or the prefix's, the first that exists in any form. Via::none
// when number is outside 1..9 (path empty) or when no name exists (path is
// then the prefix's, which the open fails on).
Via routeOf(const Layout& layout, int number, Path& path);

// What a UUCP lock file says.
enum class Lock {
    none,   // no file, or one that names no process (no PID, out of range, a FIFO, a link)
    stale,  // it names a process that has ended
    own,    // it names this process, whose lock it is to take
    held,   // it names another process that lives, under any user
};

// The PID that content (length bytes of a lock file) names: ASCII digits
// (HDB UUCP: space-padded, then optional newline) or, in exactly four bytes
// that are not such text, a binary int (old UUCP, Kermit); 0 when it names
// none or a number outside 1..largestPid.
pid_t lockOwner(const char* content, size_t length);

// The verdict on the lock file at path, opened without following a link and
// without blocking (a FIFO that any user can put in a shared lock folder
// must not stall us); pid is set to the process it names, else 0. A file of
// 64 bytes or more is no lock.
Lock readLockFile(const char* path, pid_t& pid);

// Writes into lock the path of LCK..<last component of device> in the
// lock folder with the given index; false when there is no such folder
// (index past the last) and lock holds "" when the path does not fit.
bool lockFileIn(const Layout& layout, size_t index, const char* device, Path& lock);

// Writes name (length bytes, a process name or any outside text) for a
// terminal into out, which holds size bytes: printable ASCII as it is, a
// backslash doubled, every other byte as \xNN. Cuts the text where it does
// not fit; out always ends in NUL when size > 0. Returns the bytes written.
size_t escapeText(const char* name, size_t length, char* out, size_t size);

}  // namespace devicePolicy
