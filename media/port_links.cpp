// Port links, listeners, the group a port mixes in, the play, music and
// recorder settings, and the ring of received linear audio.
#include "media/port_links.h"

#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "link/srv_registry.h"
#include "media/media_file.h"
#include "media/media_timers.h"
#include "media/multicast.h"
#include "media/port_groups.h"
#include "media/recorder.h"
#include "media/rtp_destination.h"
#include "media/rtp_send.h"
#include "media/wav_file.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_shared.h"

namespace {

// "Attempt to send to port %d failed" goes to the system log and the
// sending port's domain log.
void log_bad_target(const call_port& a, int t) {
    int domain = int(a.log_domain);
    bool system = log_enabled(LOG_GENERAL, 1);
    bool in_domain = domain > 0 && log_enabled_domain(LOG_GENERAL, 1, domain);
    if (!system && !in_domain) return;
    str line = str_format("Attempt to send to port %d failed", t);
    if (system) log_add_message(LOG_GENERAL, 1, 0, line, str_empty);
    if (in_domain) log_add_message(LOG_GENERAL, 1, domain, line, str_empty);
}

// A conference member whose audio stops reaches the media time-out after
// timeout_conference seconds, never fewer than 10.
void set_conference_timeout(call_port& port) {
    static const int index = srv_setting_index("timeout_conference");
    int seconds = str_to_int(srv_read_registry(index));
    if (seconds < 10) seconds = 10;
    set_rtp_timeout(port, seconds);
}

}  // namespace

void update_destination_after_sdp(call_port& port) {
    open_rtp_source_window(port);
    update_rtp_destination(port);
}

void add_rtp_dest_port(call_port& a, int t) {
    if (!is_port_number(t) || a.send_to.count(t)) return;
    claim_jitter_buffer(get_call_port(t), a.number, 0);
    a.send_to.insert(t);
}

void remove_rtp_dest_port(call_port& a, int t) {
    if (!is_port_number(t) || !a.send_to.count(t)) return;
    release_jitter_buffer(get_call_port(t), a.number, 0);
    a.send_to.erase(t);
}

void set_rtp_dest(call_port& a, const std::set<int>& targets) {
    mutex_must_own(srv_run_mutex, "set_rtp_dest", 1);
    for (int t : targets)
        if (!is_port_number(t)) {
            log_bad_target(a, t);
            return;
        }
    for (int t : a.send_to)
        if (!targets.count(t)) release_jitter_buffer(get_call_port(t), a.number, 0);
    for (int t : targets)
        if (!a.send_to.count(t)) claim_jitter_buffer(get_call_port(t), a.number, 0);
    a.send_to = targets;
}

void add_listener_port(call_port& a, int l) {
    if (!is_port_number(l) || a.listeners.count(l)) return;
    claim_jitter_buffer(get_call_port(l), a.number, 1);
    a.listeners.insert(l);
    determine_pt_mode(a);
}

void remove_listener_port(call_port& a, int l) {
    if (!is_port_number(l) || !a.listeners.count(l)) return;
    release_jitter_buffer(get_call_port(l), a.number, 1);
    a.listeners.erase(l);
    determine_pt_mode(a);
}

void set_port_group(call_port& port, unsigned g) {
    if (g == port.group_id) return;
    if (port.group_id != 0) {
        if (port_group* old = find_port_group(port.group_id)) {
            port_group_remove_member(*old, port.number);
            if (old->members.empty()) remove_port_group(port.group_id);
        }
    }
    port.group_id = g;
    if (g != 0) port_group_add_member(get_or_create_port_group(g), port.number);
    set_conference_timeout(port);
}

void set_play_file(call_port& port, const str& text, bool cache) {
    if (str_equals(text, port.play_file)) return;
    close_port_player(port);
    port.play_cache = cache;
    port.play_heard = 0;
    port.play_tone = 0;
    port.play_list = split_to_list(text, ' ');
    if (!port.play_list.empty()) {
        port.player.open(port.play_list.front(), port.play_cache != 0);
        port.play_list.pop_front();
        port.play_eof_pending = str_is_empty(port.player.name) ? 1 : 0;
    }
    port.play_file = text;
    determine_pt_mode(port);
}

void set_moh_file(call_port& port, const str& text) {
    if (str_equals(text, port.moh_file)) return;
    port.moh_file = text;
    if (!str_is_empty(text))
        port.moh.set(text);
    else
        close_port_moh(port);
    determine_pt_mode(port);
    start_sending(port);
}

void set_recording(call_port& port, const str& id, const str& file, bool compress, int duration,
                   bool append) {
    if (str_is_empty(file)) {
        port.recorders.erase(id);
    } else {
        recording_entry& entry = port.recorders[id];
        entry.compress = compress;
        entry.duration = duration;
        entry.file = file;
        entry.append = append;
        if (call_recorder* r = entry.recorder.get())
            r->open(file, compress ? wav_format_gsm : wav_format_mulaw, duration, append);
    }
    determine_pt_mode(port);
}

void rename_recording(call_port& port, const str& id, const str& name) {
    auto it = port.recorders.find(id);
    if (it == port.recorders.end()) return;
    if (call_recorder* r = it->second.recorder.get()) r->set_new_name(name);
}

void linear_ring_push(call_port& port, const str& frame) {
    int w = port.linear_ring_write;
    if (w < 0 || w >= linear_ring_slots || linear_ring_fill(port) >= linear_ring_slots - 1) return;
    str& slot = port.linear_ring[w];
    if (str_length(slot) == str_length(frame) && !str_is_empty(frame))
        copy_linear(slot, frame);
    else
        slot = str(str_data(frame), str_length(frame));
    port.linear_ring_write = w == linear_ring_slots - 1 ? 0 : w + 1;
}

str linear_ring_pop(call_port& port) {
    int r = port.linear_ring_read;
    if (linear_ring_fill(port) <= 0 || r < 0 || r >= linear_ring_slots) return str();
    str frame = port.linear_ring[r];
    port.linear_ring_read = r == linear_ring_slots - 1 ? 0 : r + 1;
    return frame;
}
