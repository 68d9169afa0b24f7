// Readings of the system's wall clock for the foundation library.
#include "process/system_clock.h"

#include <sys/time.h>

#include <ctime>

time_ms wall_clock_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return time_ms(tv.tv_sec) * 1000 + time_ms(tv.tv_usec) / 1000;
}

int32_t unix_time() {
    return int32_t(time(nullptr));
}
