// The statistics line of the CTI server's monitor table (csta_sessions),
// read by the status report.
#pragma once

#include "base/str.h"

str csta_sessions_stats();
