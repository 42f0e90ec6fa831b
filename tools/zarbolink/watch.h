// SPDX-License-Identifier: MIT
// A live table of the eight sensors.
#pragma once

#include "options.h"
#include "zarbolink.h"

// Samples until Ctrl-C or options.count samples; on a terminal the row is
// rewritten in place, otherwise each sample gets a line of its own.
// Returns 1, or the library's negative result that ended it; readings counts
// the sensor readings that succeeded.
int32_t watchSensors(const ZarboLink& zl, const Options& options, long& readings);
