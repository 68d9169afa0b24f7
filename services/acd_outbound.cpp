// Agent-group outbound lists: the walk over a group's `outbounds` rows and
// the call to the next pending number.
#include "services/acd_outbound.h"

acd_outbound_step acd_start_outbound_call(int32_t, int, int, int, bool, int32_t&) {
    return {str("rejecting"), str("$a/pb_ob_empty.wav")};
}

void mark_acd_outbound_entry(int32_t, bool, time_ms) {}
