// Ringing the agents of a stage and the timers of a ringing call.
#include "services/acd_call_record.h"

int acd_handler::ring_agents(const std::vector<int>&) {
    return 0;
}

void acd_handler::arm_ringing_timers() {}
