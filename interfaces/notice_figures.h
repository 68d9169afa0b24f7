// Counters of administrator notices since start, read by the SNMP agent, and
// the statistics line of the CTI server's session table, read by the status
// report. 0 and an empty table while their owners do not keep them.
#pragma once

#include <cstdint>

#include "base/str.h"

uint64_t rtp_timeout_notices();
uint64_t call_timeout_notices();
str csta_sessions_stats();
