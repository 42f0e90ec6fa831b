// SPDX-License-Identifier: MIT
#include "serialPort.h"

// Its destructor closes a port the host left open when the library unloads.
CSerial serialPort;
