// CO-lines: the lines of a trunk with a fixed number of lines, each a
// `colines` row with an account of type "colines". Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

// Whether the line belongs to the trunk and no leg occupies it.
bool coline_is_free_on_trunk(int trunk, int32_t coline);
