// The seven threads beside the main thread and the set-up of the run locks.
// The traced locks do nothing until start_threads clears single_threaded.
#include "process/threads.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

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
    if (set_rtp_scheduling()) mutex_mark_real_time_thread();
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

namespace {

// The processors of the set as taskset -c writes them: "0-3,6".
str processor_list(const cpu_set_t& set) {
    str list;
    for (int i = 0; i < CPU_SETSIZE; i++) {
        if (!CPU_ISSET(i, &set)) continue;
        int last = i;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            last++;
        if (!str_is_empty(list)) str_append_char(list, ',');
        str_append(list, str_from_int(i));
        // As taskset writes them: a range from three processors on.
        if (last == i + 1) {
            str_append_char(list, ',');
            str_append(list, str_from_int(last));
        } else if (last > i) {
            str_append_char(list, '-');
            str_append(list, str_from_int(last));
        }
        i = last;
    }
    return list;
}

}  // namespace

// The lines say what the kernel holds afterwards, read back, not what was
// asked for: taskset and cgroups may narrow a mask, and a refused call
// leaves the old one.
void set_cpu_affinity() {
    str text = read_setting("affinity_mask");
    cpu_set_t set;
    // Without a mask of its own the thread stays on the processors the
    // process was given (taskset, cgroups).
    if (!str_is_empty(str_trim(text, str(" \t")))) {
        uint32_t mask = affinity_mask_of(text);
        CPU_ZERO(&set);
        for (int i = 0; i < 32; i++)
            if (mask & (uint32_t(1) << i)) CPU_SET(i, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            int error = errno;
            log_format(LOG_GENERAL, 2, "Set RTP thread affinity to mask %u failed: %S", mask,
                       strerror(error));
        }
    }
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        int error = errno;
        log_format(LOG_GENERAL, 2, "Could not read the RTP thread affinity: %S", strerror(error));
        return;
    }
    log_format(LOG_GENERAL, 5, "RTP thread runs on processors %s", processor_list(set));
}

bool set_rtp_scheduling() {
    sched_param parameter = {};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    int error = pthread_setschedparam(pthread_self(), SCHED_RR, &parameter);
    int policy = sched_getscheduler(0);
    sched_param given = {};
    sched_getparam(0, &given);
    const char* name = policy == SCHED_RR      ? "SCHED_RR"
                       : policy == SCHED_FIFO  ? "SCHED_FIFO"
                       : policy == SCHED_OTHER ? "SCHED_OTHER"
                       : policy == SCHED_BATCH ? "SCHED_BATCH"
                       : policy == SCHED_IDLE  ? "SCHED_IDLE"
                                               : "an unknown policy";
    if (error != 0 || policy != SCHED_RR) {
        log_format(LOG_GENERAL, 1,
                   "Could not set scheduling priority: %S; the RTP thread runs %S priority %d",
                   error != 0 ? strerror(error) : "the kernel kept another policy", name,
                   given.sched_priority);
        return false;
    }
    log_format(LOG_GENERAL, 5, "Set scheduling priority to %d (%S)", given.sched_priority, name);
    return true;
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
