// The statistics line of the CTI server's session table, read by the status
// report; an empty table while its owner does not keep it.
#pragma once

#include "base/str.h"

str csta_sessions_stats();
