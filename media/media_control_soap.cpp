// DeleteFile, FaxDetection, CallMute, ConfMute, ChangeRecordFilename,
// SetRecording, SetMuteRecording, SetPlayfile, SetPlaybackSpeed, SetMohFile,
// ChangeRTPDest, ClearRTPDest, ConnectCalls, PlayConferenceAnnoucement and
// StartT38. Every value is read and checked before anything changes.
#include "media/media_control_soap.h"

#include <set>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "link/common/link_message.h"
#include "link/server_dispatch.h"
#include "media/audio_thread.h"
#include "media/fax_reception.h"
#include "media/port_groups.h"
#include "media/port_links.h"
#include "media/rtp_send.h"
#include "names/call_ids.h"
#include "names/media_names.h"
#include "names/sip_address.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_routes.h"
#include "sip/callport/soap_children.h"
#include "sip/sip_message_parse.h"

namespace {

// A file name inside the media folders; otherwise a log line, and the
// message is dropped.
bool file_allowed(const message_reader& m, const char* child, const str& name) {
    if (media_name_allowed(name)) return true;
    log_format(LOG_MEDIA, 3, "%S: %S %s is outside the media folders, message dropped", m.message,
               child, name);
    return false;
}

// Every blank-separated name of a play list inside the media folders.
bool list_allowed(const message_reader& m, const char* child, const str& list) {
    str rest = list;
    while (!str_is_empty(rest)) {
        int blank = str_find(rest, str(" "));
        str item = blank < 0 ? rest : str_left(rest, blank);
        rest = blank < 0 ? str_empty : str_from(rest, blank + 1);
        if (!file_allowed(m, child, item)) return false;
    }
    return true;
}

// A music source: "rtp:..." as it is, otherwise a file (with or without
// "file:") inside the media folders.
bool moh_allowed(const message_reader& m, const str& source) {
    str scheme = str_left(source, 5);
    if (str_equals_cstr(str_left(scheme, 4), "rtp:")) return true;
    return file_allowed(m, "MOHFile",
                        str_equals_cstr(scheme, "file:") ? str_from(source, 5) : source);
}

// The ports that the children of that name find, in document order; the
// ones that find nothing (logged by the lookup) are left out.
std::vector<int> ports_named(const message_reader& m, const char* name, bool in_use) {
    std::vector<int> out;
    for (int i = 0; i < m.record.child_count; i++) {
        if (!link_child_is(m.record, i, name)) continue;
        str value = link_child_text(m.record, i);
        int number = in_use ? used_port(m.message, value) : lookup_index(value);
        if (is_port_number(number)) out.push_back(number);
    }
    return out;
}

// To the system log and, when the domain is above 0, to the domain's log.
void domain_log(int category, int level, unsigned domain, const str& line) {
    if (log_enabled(category, level)) log_add_message(category, level, 0, line, str_empty);
    if (domain > 0 && log_enabled_domain(category, level, int(domain)))
        log_add_message(category, level, int(domain), line, str_empty);
}

sip_address display_and_uri(sip_address& given) {
    sip_address out(sip_address_uri(given));
    str display = sip_address_display(given);
    if (!str_is_empty(display)) sip_address_set_display(out, display);
    return out;
}

// A new outgoing port that calls the SIP URI and listens to the recorded
// port for at most `duration` seconds (0: no limit).
void place_recording_call(int recorded, const str& uri, int duration) {
    str call_id = make_call_id();
    str tag = str_from_int(do_rand());
    int number = allocate_call_port(call_id, tag);
    if (!is_port_number(number)) {
        domain_log(LOG_GENERAL, 5, get_call_port(recorded).log_domain,
                   str_format("Cannot allocate Call-ID %s", call_id));
        return;
    }
    call_port& source = get_call_port(recorded);
    call_port& port = get_call_port(number);
    setup_call_port(port, call_id);
    set_max_call_duration(port, duration);
    port.log_domain = source.log_domain;
    port.dialog_active = 1;
    set_play_file(port, str(), false);
    set_port_group(port, 0);
    port.report_dtmf = 0;
    port.play_loop = 0;
    port.play_alert = 0;
    set_trunk(port, str());
    set_secure_rtp(port, false);
    // The recording phone hears the intercom ring tone's header fields.
    port.alert_info =
        call_port_hooks.intercom_ringtone ? call_port_hooks.intercom_ringtone() : str();
    port.diversion = str();
    port.from = display_and_uri(source.to);
    sip_address_set_tag(port.from, tag);
    port.to = display_and_uri(source.from);
    std::vector<sip_address> route;
    parse_address_list(route, uri);
    set_initial_route(port, route, str(), str());
    set_state_code(port, 100, str("Trying"));
    if (port.number != number) return;
    start_sending(port);
    add_listener_port(get_call_port(recorded), number);
}

}  // namespace

void soap_delete_file(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_delete_file", 1);
    message_reader m("DeleteFile", message);
    str name = m.text("Name");
    if (str_is_empty(name)) {
        log_format(LOG_MEDIA, 3, "DeleteFile: no file name, message dropped");
        return;
    }
    if (!file_allowed(m, "Name", name)) return;
    delete_something(name, m.exact("Cache"));
}

void soap_fax_detection(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_fax_detection", 1);
    message_reader m("FaxDetection", message);
    int number = used_port(m.message, m.text("CallID"));
    if (number >= 0) get_call_port(number).fax_detection = m.exact("Fax") ? 1 : 0;
}

void soap_call_mute(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_call_mute", 1);
    message_reader m("CallMute", message);
    int number = used_port(m.message, m.text("CallID"));
    if (number >= 0) get_call_port(number).muted = m.exact("Mute") ? 1 : 0;
}

void soap_conf_mute(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_conf_mute", 1);
    message_reader m("ConfMute", message);
    int64_t id = m.number("Conference", 0, 0, UINT32_MAX);
    if (m.bad) return;
    if (port_group* group = find_port_group(unsigned(id))) group->moderated = m.exact("Mute");
}

void soap_change_record_filename(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_change_record_filename", 1);
    message_reader m("ChangeRecordFilename", message);
    str file = m.text("RecordFile");
    if (!file_allowed(m, "RecordFile", file)) return;
    int number = used_port(m.message, m.text("CallID"));
    if (number >= 0) rename_recording(get_call_port(number), m.text("ID"), file);
}

void soap_set_recording(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_recording", 1);
    message_reader m("SetRecording", message);
    // 100 frames a second must stay within an int.
    int duration = int(m.number("Duration", 0, 0, INT32_MAX / 100));
    if (m.bad) return;
    str file = m.text("RecordFile");
    str scheme = str_field(file, 0, ':');
    bool sip = str_find(file, str(":")) >= 0 &&
               (str_equals_cstr(scheme, "sip") || str_equals_cstr(scheme, "sips"));
    str play = m.text("PlayFile");
    if (!sip && !file_allowed(m, "RecordFile", file)) return;
    if (!list_allowed(m, "PlayFile", play)) return;
    str identifier = m.text("CallID");
    int number = lookup_index(identifier);
    if (!is_port_number(number)) return;
    call_port& port = get_call_port(number);
    if (is_port_free(port)) {
        log_format(LOG_GENERAL, 8, "Call port is empty for call_id %s", identifier);
        return;
    }
    if (!str_is_empty(play)) {
        set_play_file(port, play, false);
        for (int target : std::set<int>(port.send_to))
            if (is_port_number(target)) set_play_file(get_call_port(target), play, false);
    }
    if (sip) {
        place_recording_call(number, file, duration);
        return;
    }
    set_recording(port, m.text("ID"), file, m.any_case("RecordCompress"), duration,
                  m.any_case("Append"));
}

void soap_set_mute_recording(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_mute_recording", 1);
    message_reader m("SetMuteRecording", message);
    int number = used_port(m.message, m.text("CallID"));
    if (number >= 0) get_call_port(number).mute_recording = m.any_case("Mute") ? 1 : 0;
}

void soap_set_playfile(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_playfile", 1);
    message_reader m("SetPlayfile", message);
    bool has_speed = !str_is_empty(m.text("Speed"));
    int speed = int(m.number("Speed", 1));
    if (m.bad) return;
    str play = m.text("PlayFile");
    if (!list_allowed(m, "PlayFile", play)) return;
    bool loop = m.any_case("PlayLoop"), alert = m.any_case("PlayAlert"), cache = m.any_case("Cache");
    for (int number : ports_named(m, "CallID", true)) {
        call_port& port = get_call_port(number);
        port.play_loop = loop ? 1 : 0;
        port.play_alert = alert ? 1 : 0;
        set_play_file(port, play, cache);
        if (has_speed) port.player.speed = speed;
    }
}

void soap_set_playback_speed(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_playback_speed", 1);
    message_reader m("SetPlaybackSpeed", message);
    int speed = int(m.number("Speed", 1));
    if (m.bad) return;
    int number = used_port(m.message, m.text("CallID"));
    if (number >= 0) get_call_port(number).player.speed = speed;
}

void soap_set_mohfile(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_mohfile", 1);
    message_reader m("SetMohFile", message);
    bool has_file = m.has("MOHFile"), has_volume = m.has("MOHVolume");
    bool has_delta = m.has("MOHDelta"), has_destination = m.has("MOHDestination");
    int volume = int(m.number("MOHVolume", 0));
    int delta = int(m.number("MOHDelta", 0));
    int destination = int(m.number("MOHDestination", 0));
    if (m.bad) return;
    str file = m.text("MOHFile");
    if (has_file && !moh_allowed(m, file)) return;
    int number = used_port(m.message, m.text("CallID"));
    if (number < 0) return;
    call_port& port = get_call_port(number);
    if (has_file) set_moh_file(port, file);
    if (has_volume)
        port.moh_volume = volume;
    else if (has_file && str_is_empty(file))
        port.moh_volume = 0;
    if (has_delta) port.moh_delta = delta;
    if (has_destination) port.moh_destination = destination;
}

void soap_change_rtp_dest(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_change_rtp_dest", 1);
    message_reader m("ChangeRTPDest", message);
    int number = used_port(m.message, m.text("CallID"));
    if (number < 0) return;
    // A port that is not in use is never linked; one is unlinked whatever
    // its state.
    std::vector<int> add = ports_named(m, "Add", true);
    std::vector<int> sub = ports_named(m, "Sub", false);
    call_port& port = get_call_port(number);
    for (int t : add)
        add_rtp_dest_port(port, t);
    for (int t : sub)
        remove_rtp_dest_port(port, t);
    determine_pt_mode(port);
    start_sending(port);
}

void soap_clear_rtp_dest(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_clear_rtp_dest", 1);
    message_reader m("ClearRTPDest", message);
    int number = used_port(m.message, m.text("CallID"));
    if (number < 0) return;
    call_port& port = get_call_port(number);
    for (int t : std::set<int>(port.send_to))
        remove_rtp_dest_port(port, t);
}

void soap_connect_calls(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_connect_calls", 1);
    message_reader m("ConnectCalls", message);
    std::set<int> ports;
    for (int number : ports_named(m, "CallID", false)) {
        if (is_port_free(get_call_port(number))) {
            log_format(LOG_MEDIA, 5, "Port %d: Call already disconnected", number);
            return;
        }
        ports.insert(number);
    }
    for (int number : ports) {
        std::set<int> others = ports;
        others.erase(number);
        call_port& port = get_call_port(number);
        set_rtp_dest(port, others);
        start_sending(port);
    }
    for (int number : ports)
        determine_pt_mode(get_call_port(number));
}

void soap_play_conference_annoucement(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_play_conference_annoucement", 1);
    message_reader m("PlayConferenceAnnoucement", message);
    int64_t id = m.number("Conference", 0, 0, UINT32_MAX);
    if (m.bad) return;
    str names = m.text("Name");
    if (!list_allowed(m, "Name", names)) return;
    if (port_group* group = find_port_group(unsigned(id)))
        port_group_play_announcement(*group, names);
}

void ssoap_start_t38(const link_message& message) {
    mutex_must_own(srv_run_mutex, "ssoap_start_t38", 1);
    message_reader m("StartT38", message);
    // A file outside the recordings folder is refused by the receiver,
    // which then receives into a name of its own.
    str file = m.text("RecordFile");
    int number = used_port(m.message, m.text("CallID"));
    if (number < 0) return;
    start_fax_reception(get_call_port(number), file);
}
