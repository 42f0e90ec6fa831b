// SPDX-License-Identifier: MIT
// The per-user COM names that the library reads before the system's:
// ${XDG_CONFIG_HOME or ~/.config}/zarbolink/COMd, a link to the device.
#pragma once

#include <string>

// The per-user name of COM<number> (1 to 9) in the folder the library reads
// (devicePolicy::userFolder), with its folders made where missing (mode
// 0700). Throws std::runtime_error when there is no such folder (neither
// XDG_CONFIG_HOME nor HOME an absolute path, or raised privileges, under
// which the library ignores it), or a folder cannot be made.
std::string userComPath(int number);

// Makes the per-user name at path free for a new link: removes a dangling
// link, or a stale one that a simulator left (simboard::isStaleBoardLink),
// and returns what it was ("a dangling link to TARGET"), or returns "" when
// nothing stands there. Throws std::runtime_error, saying what COM<number> is
// assigned to, when a live assignment (or anything but a link) stands there.
std::string freeUserComPath(const std::string& path, int number);
