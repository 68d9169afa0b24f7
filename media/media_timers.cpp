// Media timer, maximum duration, load preemption and the RTCP BYE.
#include "media/media_timers.h"

#include <cstring>
#include <vector>

#include "base/callback.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "link/message_post.h"
#include "media/fax_reception.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_responses.h"

namespace {

// Ends calls for one of three causes: media that stopped, a maximum duration reached, or too much
// load. The timer callbacks get a port number rather than a reference, so each run looks the port
// up again and gives up if it is out of range or free. A call that is ended gets its log lines
// and, in most cases, a BYE reason before forced_cleanup, which is handed a short cause word.
const char preemption_reason[] = "Preemption;cause=3;text=";

// With "Busy Tone" the result is Preemption;cause=3;text="Busy Tone". The text goes between the
// quotes unescaped, so it must hold no quote itself.
void preempt_reason(call_port& port, const char* text) {
    port.bye_reason = str_format("%S\"%S\"", preemption_reason, text);
}

str user_of(sip_address& address) {
    return uri_user(sip_address_uri(address));
}

}  // namespace

int preempt_first_sending(int usage, int threshold) {
    // Shared by all calls of this function, which therefore must not overlap; srv_run_mutex sees
    // to that.
    static std::vector<int> ports;
    listed_ports(ports);
    for (int number : ports) {
        if (!is_port_number(number)) continue;
        call_port& port = get_call_port(number);
        if (is_port_free(port) || !port.send_active) continue;
        preempt_for_load(number, usage, threshold, call_port_map_size());
        // Ends at most one call per invocation. The map size is taken before the cleanup starts.
        return number;
    }
    return -1;
}

void set_rtp_timeout(call_port& port, int seconds) {
    mutex_must_own(srv_run_mutex, "set_rtp_timeout", 1);
    // After a busy tone the stored timeout and the timer both stay as they are, so later media
    // handling cannot postpone the hangup.
    if (port.busy_detector.busy) return;
    // Clamped before the cast: -1 would otherwise become a timeout of over four billion seconds.
    if (seconds < 0) seconds = 0;
    port.rtp_timeout = unsigned(seconds);
    callback(port.rtp_timer, sip_timer_scheduler, time_ns_from_seconds(seconds),
             callback_argument(media_timer_expired, port.number));
}

void media_timer_expired(int number) {
    if (!is_port_number(number)) {
        log_format(LOG_MEDIA, 2, "Port %d: Call for RTP timeout not found", number);
        return;
    }
    call_port& port = get_call_port(number);
    if (is_port_free(port)) return;
    // Tested before the silence check, so recent media cannot delay the erasure of such a port.
    if (str_equals_cstr(port.disconnect_cause, "forced_cleanup")) {
        port_log(port, LOG_MEDIA, 5, str("Port was erased forcefully"));
        erase_call_port(number);
        return;
    }
    time_ns now = time_ns_now();
    time_ns period = time_ns_from_seconds(int(port.rtp_timeout));
    // The timer is not proof of silence; the timestamps decide. With a timeout of 30 s and the
    // last RTP 12 s ago, 18 s are left. A port that never had RTP starts from 0.
    time_ns left = port.last_rtp_time ? port.last_rtp_time + period - now : 0;
    // Other media counts only once RTP has run out, and can then keep the call alive by itself.
    if (left <= 0 && port.last_other_media_time) left = port.last_other_media_time + period - now;
    if (left > 0) {
        // Takes an absolute time, unlike the callback() in set_rtp_timeout, which is given a
        // delay.
        port.rtp_timer.callback(sip_timer_scheduler, now + left,
                                callback_argument(media_timer_expired, number));
        port_log(port, LOG_MEDIA, 8, str("Media activity audit"));
        return;
    }

    str reason;
    // A busy tone outranks the silence causes and needs neither rtp_timeout_report nor a connect
    // time.
    if (port.busy_detector.busy) {
        preempt_reason(port, "Busy Tone");
        reason = str("busy");
        port_log(port, LOG_MEDIA, 5,
                 str_format("Hangup tone detected on call from %s to %s", user_of(port.from),
                            user_of(port.to)));
    } else if (port.rtp_timeout_report && port.connect_time) {
        // A fax skips the BYE reason and the mail, but the call is still ended below.
        if (port_fax_running(port)) {
            // Only the sent count separates the two causes; packets received appear just in the
            // mail text.
            port_log(port, LOG_MEDIA, 4,
                     str("Looks like a fax call. Need not generate the RTP hangup email for "
                         "this..."));
        } else if (port.packets_sent > 0) {
            preempt_reason(port, "No Media");
            reason = str("nomedia");
            port_log(port, LOG_MEDIA, 5, str("RTP timeout"));
            srv_post_admin_email(
                int(port.log_domain), str("email_rtp_timeout"), str("RTP timeout"),
                str_format("The call between %s and %s has been disconnected because of media "
                           "timeout (%d seconds), %d/%d packets have been received/sent\r\n",
                           user_of(port.from), user_of(port.to), int(port.rtp_timeout),
                           int(port.packets_received), int(port.packets_sent)),
                port.sip_trace);
        } else {
            preempt_reason(port, "Media Timeout");
            reason = str("oneway");
            port_log(port, LOG_MEDIA, 5, str("Unconnected call"));
            srv_post_admin_email(
                int(port.log_domain), str("email_call_timeout"), str("Unconnected call"),
                str_format("The call between %s and %s has been disconnected because media "
                           "session was not established (source=%s).\r\n\r\n",
                           user_of(port.from), user_of(port.to), print_adr_port(port.sip_peer)),
                port.sip_trace);
        }
    }
    forced_cleanup(port, reason);
    // preempt_first_sending picks ports by this flag, so the ended call is not chosen again.
    port.send_active = 0;
}

void duration_timer_expired(int number) {
    if (!is_port_number(number)) {
        log_format(LOG_MEDIA, 2, "Maximum call duration: Call %d not found", number);
        return;
    }
    call_port& port = get_call_port(number);
    if (is_port_free(port)) return;
    port_log(port, LOG_MEDIA, 5, str_format("%s on %s", port.duration_text, port.call_id));
    preempt_reason(port, "Maximum Call Duration");
    port.state_code = 580;
    forced_cleanup(port, str("duration"));
}

// Checks the number's range only; that the port is in use and sending was established by
// preempt_first_sending.
void preempt_for_load(int number, int usage, int threshold, int calls) {
    if (!is_port_number(number)) {
        log_format(LOG_MEDIA, 2, "Resouce Exhaustion: Call %d not found", number);
        return;
    }
    call_port& port = get_call_port(number);
    port_log(port, LOG_MEDIA, 5, str_format("%s on %s", port.duration_text, port.call_id));
    preempt_reason(port, "Resouce Exhaustion");
    forced_cleanup(port, str("resource"));
    port_log(port, LOG_MEDIA, 1,
             str_format("Dropping call with media CPU usage %d, threshold %d, last_numcalls %d",
                        usage, threshold, calls));
    port.send_active = 0;
}
