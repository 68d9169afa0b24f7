// Call counters; written under ctrl_run_mutex, read by SNMP on the same
// thread.
#include "calls/call_figures.h"

namespace {

uint64_t unanswered = 0;
uint64_t answered_count = 0;
uint64_t talk_seconds_total = 0;

}  // namespace

uint64_t calls_unconnected() {
    return unanswered;
}
uint64_t calls_connected() {
    return answered_count;
}
uint64_t call_talk_seconds() {
    return talk_seconds_total;
}

void count_ended_call(bool answered, int64_t talk_seconds) {
    if (!answered) {
        unanswered++;
        return;
    }
    answered_count++;
    if (talk_seconds > 0) talk_seconds_total += uint64_t(talk_seconds);
}
