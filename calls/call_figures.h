// Counters of call control since start, read by the SNMP agent and the
// status page: call objects that ended unanswered (in state "idle" or
// "alerting") and answered, and the talk seconds of the answered ones.
#pragma once

#include <cstdint>

uint64_t calls_unconnected();
uint64_t calls_connected();
uint64_t call_talk_seconds();
// Counts one ended call object. Caller holds ctrl_run_mutex.
void count_ended_call(bool answered, int64_t talk_seconds);
