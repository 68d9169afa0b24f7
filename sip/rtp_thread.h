// The RTP thread: its loop over the call ports' media sockets and the RTP
// scheduler, and the measurement of its load.
#pragma once

#include <poll.h>

#include <vector>

#include "base/time_values.h"

// What the RTP thread needs of the media side; the server half's wiring in
// process/ fills it.
struct rtp_thread_hook_table {
    // The descriptors the RTP thread polls, and the handling of one that is
    // ready (arrival: the end of the wait). Unset, the thread only runs the
    // RTP scheduler.
    void (*collect_descriptors)(std::vector<pollfd>& out);
    void (*descriptor_ready)(const pollfd& entry, time_ns arrival);
    // Preempts the first port of the Call-ID map that is sending
    // (preempt_for_load, with the Call-ID map's size); the port, or -1 when
    // the map is empty or no port is sending. Unset, nothing is preempted.
    int (*preempt_for_load)(int usage, int threshold);
};
extern rtp_thread_hook_table rtp_thread_hooks;

// One measured pass of the RTP thread: work from work_start to wait_start,
// then the wait until wait_end. Caller holds srv_run_mutex.
void performance_statistics(time_ns work_start, time_ns wait_start, time_ns wait_end);
// The usage the RTP thread computed last over its current accumulation, and
// the port it last preempted for overload (-1 when none).
void get_rtp_load(int& load, int& port);
