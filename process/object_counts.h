// The object count report of the status page: the live objects of every
// component and the statistics of the main tables, one "label: value" line
// each, for finding leaks and build-ups in a running system.
#pragma once

#include "base/str.h"

// Fills out (emptied first) with the report. Caller holds ctrl_run_mutex.
void get_meminfo(str& out);
