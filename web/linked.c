// SPDX-License-Identifier: MIT
// The library's own functions as a ZarboLink table: in the page they are
// linked into the module, not loaded, and the bridge's request handling calls
// the library through such a table. The names come from the export list
// (cmake/web.cmake writes eachExport.h from it); each is declared with the
// type of its member of the table, so the two cannot disagree.
#include "linked.h"

#include "eachExport.h"

#define ZARBOLINK_DECLARE_(name) extern __typeof__(*((ZarboLink*)0)->name) name;
ZARBOLINK_EACH_EXPORT(ZARBOLINK_DECLARE_)
#undef ZARBOLINK_DECLARE_

#define ZARBOLINK_MEMBER_(name) .name = name,
const ZarboLink linkedLibrary = {ZARBOLINK_EACH_EXPORT(ZARBOLINK_MEMBER_)};
#undef ZARBOLINK_MEMBER_
