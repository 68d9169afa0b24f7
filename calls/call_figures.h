// Counters of call control since start, read by the SNMP agent: calls that
// ended unconnected (in state "idle" or "alerting") and connected. 0 while
// call control does not count them.
#pragma once

#include <cstdint>

uint64_t calls_unconnected();
uint64_t calls_connected();
