// The seven threads beside the main thread and the set-up of the run locks.
// The traced locks do nothing until start_threads clears single_threaded.
#include "process/threads.h"

#include <pthread.h>
#include <sched.h>

#include "base/log.h"
#include "base/log_writer.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "crypto/srtp_ctr.h"
#include "media/audio_thread.h"
#include "net/run_locks.h"
#include "process/periodic_jobs.h"
#include "process/store_access.h"
#include "sip/sip_threads.h"
#include "store/settings_registry.h"

namespace {

int thread_count = 0;

void* media_thread(void*) {
    aes_init_tables();
    sched_param parameter = {};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameter) != 0) {
        log_format(LOG_GENERAL, 1, "Could not set scheduling priority");
    } else {
        mutex_mark_real_time_thread();
        log_format(LOG_GENERAL, 5, "Set scheduling priority to %d", parameter.sched_priority);
    }
    set_cpu_affinity();
    run_dravel_rtp();
}

void* sip_thread(void*) {
    open_dns_client_sockets();
    run_dravel_sip();
}

void* sip_timer_thread(void*) {
    run_dravel_sip_timer();
}

void* cthread_func(void*) {
    run_scheduler_loop(ctrl_scheduler, ctrl_run_mutex);
}

void* quarter_hour_entry(void*) {
    quarter_hour_thread();
}

void* log_writer_entry(void*) {
    run_logging_loop();
}

void* audio_entry(void*) {
    audio_func();
}

}  // namespace

uint32_t affinity_mask_of(const str& text) {
    if (!str_is_number(text)) return 1;
    return str_to_unsigned(text);
}

void set_cpu_affinity() {
    str text = read_setting("affinity_mask");
    // Without a mask of its own the thread stays on the processors the
    // process was given (taskset, cgroups).
    if (str_is_empty(str_trim(text, str(" \t")))) return;
    uint32_t mask = affinity_mask_of(text);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 32; i++)
        if (mask & (uint32_t(1) << i)) CPU_SET(i, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        log_format(LOG_GENERAL, 2, "Set process affinity to %d failed", mask);
    else
        log_format(LOG_GENERAL, 5, "Set process affinity to %d", mask);
}

void start_threads() {
    log_format(LOG_GENERAL, 5, "Starting threads");
    set_str_mutex_trace(0);
    mutex_set_name(ctrl_run_mutex, "ctrl_run_mutex");
    mutex_set_name(srv_run_mutex, "srv_run_mutex");
    apply_thread_level();
    single_threaded = false;
    // Each thread carries a name, so that its CPU time can be told apart
    // (/proc/PID/task/*/stat, top -H).
    struct named_entry {
        const char* name;
        void* (*entry)(void*);
    };
    const named_entry entries[] = {
        {"rtp", media_thread},
        {"sip", sip_thread},
        {"sip-timer", sip_timer_thread},
        {"control", cthread_func},
        {"quarter-hour", quarter_hour_entry},
        {"log-writer", log_writer_entry},
        {"audio", audio_entry},
    };
    for (const named_entry& e : entries) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, e.entry, nullptr) == 0) {
            pthread_setname_np(thread, e.name);
            pthread_detach(thread);
            thread_count++;
        }
    }
}

int started_thread_count() {
    return thread_count;
}
