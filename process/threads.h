// The seven threads beside the main thread and the names and trace levels of
// the run locks.
#pragma once

#include <cstdint>

#include "base/str.h"

// Creates the seven threads in their fixed order; called once by run_server.
void start_threads();
int started_thread_count();

// Binds the calling thread to the processors of the setting affinity_mask;
// an empty setting leaves the thread on the process's processors. Logs the
// processors the thread then runs on, as the kernel reports them.
void set_cpu_affinity();
// Round-robin real-time scheduling at its minimum priority for the calling
// thread; logs the policy and priority the kernel reports afterwards. True
// when the thread runs round-robin.
bool set_rtp_scheduling();
// The mask that an affinity_mask text names: its value when it is a number,
// else 1 (processor 0 alone).
uint32_t affinity_mask_of(const str& text);
