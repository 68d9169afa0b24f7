// The periodic jobs of the control half. keep_alive_timer runs on the control
// timer thread under ctrl_run_mutex; the quarter-hour thread takes the lock
// itself around each change and never sleeps holding it.
#include "process/periodic_jobs.h"

#include <pthread.h>

#include <ctime>

#include "base/log.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "base/timezone.h"
#include "net/run_locks.h"
#include "process/neighbour_calls.h"
#include "process/platform.h"
#include "process/stop.h"
#include "process/store_access.h"
#include "store/settings_registry.h"

namespace {

timeout keep_alive;

// What the restart does once check_reboot has cleared the request.
struct restart_job {
    bool exit_only;
};

// Runs on a thread of its own, so that neither run lock is held while it
// waits the 10 seconds before the exit or reboot.
void* run_restart(void* argument) {
    restart_job job = *static_cast<restart_job*>(argument);
    delete static_cast<restart_job*>(argument);
    wait_secs(10);
    if (job.exit_only) {
        log_format(LOG_GENERAL, 0, "Automatic shutdown");
        stop_process(0);
    }
    log_format(LOG_GENERAL, 0, "Automatic reboot");
    reboot_system_now();
    return nullptr;
}

void start_restart(bool exit_only) {
    pthread_t thread;
    restart_job* job = new restart_job{exit_only};
    if (pthread_create(&thread, nullptr, run_restart, job) == 0)
        pthread_detach(thread);
    else
        delete job;
}

}  // namespace

void arm_keep_alive_timer(int seconds) {
    callback(keep_alive, ctrl_scheduler, time_ns_from_seconds(seconds),
             callback_argument(keep_alive_timer));
}

void keep_alive_timer() {
    mutex_must_own(ctrl_run_mutex, "keep_alive_timer", 1);
    check_reboot();
    int n = update_service_flags_every_15_seconds();
    sample_call_statistics();
    run_scheduled_calls_now();
    expire_colines_now();
    post_refresh_trunk_registration();
    update_schedule_status_now();
    activesync_timer_sync_now(n);
    arm_keep_alive_timer(n);
}

void check_reboot() {
    if (!str_equals_cstr(read_setting("reboot_event"), "next")) return;
    mutex_guard guard(ctrl_run_mutex, "check_reboot", 2);
    if (call_legs_exist()) return;
    write_restart_request(str_empty);
    start_restart(str_equals_cstr(read_setting("reboot_action"), "exit"));
}

void wait_secs(int seconds) {
    mutex_must_not_own(ctrl_run_mutex, "wait_secs", 1);
    mutex_must_not_own(srv_run_mutex, "wait_secs", 2);
    platform.sleep_seconds(seconds);
}

int quarter_hour_wait(int minute) {
    return 900 - 60 * (minute % 15);
}

void quarter_hour_thread() {
    wait_secs(10);
    for (;;) {
        int hour, minute;
        zone_local_time(time_ms_now(), str_empty, hour, minute);
        wait_secs(quarter_hour_wait(minute));
        if (is_near_midnight(time_ms_now(), read_setting("timezone"))) {
            mutex_lock(ctrl_run_mutex, "quarter_hour_thread", 1);
            if (str_equals_cstr(read_setting("reboot_event"), "wait"))
                write_restart_request(str("next"));
            mutex_unlock(ctrl_run_mutex, "quarter_hour_thread", 2);
        }
        domain_midnight_events();
    }
}

// An unknown or empty zone name reads as GMT.
void zone_local_time(time_ms t, const str& zone, int& hour, int& minute) {
    local_time local = get_localtime3(uint32_t(time_ms_to_seconds(t)), zone);
    hour = local.hour;
    minute = local.minute;
}

bool is_near_midnight(time_ms t, const str& zone) {
    int hour, minute;
    zone_local_time(t, zone, hour, minute);
    return (hour > 22 && minute > 55) || (hour == 0 && minute <= 10);
}

bool is_report_time(int, int, const str& text, time_ms t, const str& zone) {
    int hour, minute;
    zone_local_time(t, zone, hour, minute);
    int report = str_to_int(str_field(text, 0, ':')) * 60 + str_to_int(str_field(text, 1, ':'));
    int since = ((hour * 60 + minute - report) % 1440 + 1440) % 1440;
    return since < 15;
}
