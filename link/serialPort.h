// SPDX-License-Identifier: MIT
// The process-wide serial port, closed from load until connect.
#pragma once

#include "CSerial.h"

extern CSerial serialPort;
