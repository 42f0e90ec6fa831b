// SPDX-License-Identifier: MIT
// The folders this library was built to look in, once as the library uses
// them and once as the record that the tools and the Python package find in
// the loaded file, both made from the same definitions.
#include "devicePolicy.h"

#ifndef ZARBOLINK_DEVICE_PREFIX
#define ZARBOLINK_DEVICE_PREFIX "/dev/ttyS"
#endif
#ifndef ZARBOLINK_ASSIGNED_DIR
#define ZARBOLINK_ASSIGNED_DIR "/dev/zarbolink"
#endif
#ifndef ZARBOLINK_LOCK_DIRS
#define ZARBOLINK_LOCK_DIRS "/var/lock:/run/lock"
#endif

namespace devicePolicy {

const Layout builtLayout{ZARBOLINK_ASSIGNED_DIR, ZARBOLINK_DEVICE_PREFIX, ZARBOLINK_LOCK_DIRS};

// Nothing in the library reads it; "used" keeps it in the file.
extern const char layoutRecord[];
[[gnu::used]] const char layoutRecord[] = ZARBOLINK_LAYOUT_MARKER
    "assigned=" ZARBOLINK_ASSIGNED_DIR "\nprefix=" ZARBOLINK_DEVICE_PREFIX "\nlocks=" ZARBOLINK_LOCK_DIRS "\n";

}  // namespace devicePolicy
