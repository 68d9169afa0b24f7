// The seven threads beside the main thread, the names and trace levels of the
// run locks, and the drain of the control-bound message queue.
#pragma once

#include <cstdint>

#include "base/str.h"

// Creates the seven threads in their fixed order; called once by run_server.
void start_threads();
int started_thread_count();

// Binds the calling thread to the processors of the setting affinity_mask.
void set_cpu_affinity();
// The mask that an affinity_mask text names: its value when it is a number,
// else 1 (processor 0 alone).
uint32_t affinity_mask_of(const str& text);

// The control timer thread's drain of the control-bound queue.
void korvane_soap();
int control_queue_length();

// Called after every wait of the thread loops; does nothing.
void noop_hook();
