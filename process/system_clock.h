// Readings of the system's wall clock for the foundation library.
#pragma once

#include <cstdint>

#include "base/time_values.h"

// Seconds x 1000 + microseconds / 1000 of the system's time of day.
time_ms wall_clock_ms();
// Whole seconds since the epoch, narrowed to 32 bits.
int32_t unix_time();
