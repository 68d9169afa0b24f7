// What the settings need of the process layer: the trace levels of the locks
// named by the setting thread_level.
#pragma once

#include "base/str.h"

void set_mutex_thresholds(const str& text);
