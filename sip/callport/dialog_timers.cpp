// A time-out's callback carries the name and the port number, so that a port
// taking over another's time-outs (MoveIVR) only changes the number.
#include "sip/callport/dialog_timers.h"

#include <vector>

#include "base/callback.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "link/dialog_messages.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"

void set_dialog_timer(call_port& port, int delay_ms, const str& name, const str& value,
                      bool sticky) {
    mutex_must_own(srv_run_mutex, "set_dialog_timer", 1);
    callback_argument call(dialog_timer_expired, name, port.number);
    call.s2 = value;
    callback(port.dialog_timeouts[name], sip_timer_scheduler,
             time_ns_from_ms(delay_ms < 0 ? 0 : delay_ms), call);
    if (!sticky) return;
    if (log_enabled(LOG_MEDIA, 8)) log_format(LOG_MEDIA, 8, "Sticky timeout %s", name);
    port.dialog_timeout_names.insert(name);
}

void remove_dialog_timer(call_port& port, const str& name) {
    mutex_must_own(srv_run_mutex, "remove_dialog_timer", 1);
    port.dialog_timeouts.erase(name);
    port.dialog_timeout_names.erase(name);
}

void clear_dialog_timers(call_port& port) {
    mutex_must_own(srv_run_mutex, "clear_dialog_timers", 1);
    std::vector<str> names;
    for (const auto& [name, t] : port.dialog_timeouts)
        if (!port.dialog_timeout_names.count(name)) names.push_back(name);
    for (const str& name : names)
        port.dialog_timeouts.erase(name);
}

void dialog_timer_expired(const str& name, int number) {
    mutex_must_own(srv_run_mutex, "dialog_timer_expired", 1);
    if (!is_port_number(number)) return;
    call_port& port = get_call_port(number);
    auto it = port.dialog_timeouts.find(name);
    if (it == port.dialog_timeouts.end()) return;
    str value = it->second.call.s2;
    port.dialog_timeouts.erase(it);
    srv_post_dialog_timout_report(number, name, value);
}
