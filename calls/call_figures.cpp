// Call counters: call control does not end calls yet, so both are 0.
#include "calls/call_figures.h"

uint64_t calls_unconnected() {
    return 0;
}
uint64_t calls_connected() {
    return 0;
}
