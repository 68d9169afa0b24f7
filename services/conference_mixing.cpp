// Conference calls in the mix: joining the server half's group, entry and
// leave tones, the moderator rules, music for a lone or waiting caller,
// recording, the dial-out of rooms of type "call", the in-conference
// commands and the hang-up; and the class's event methods.
#include "accounts/account_lookup.h"
#include "accounts/temp_files.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_recording.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/conference_handler.h"
#include "services/conference_keys.h"
#include "services/service_notices.h"
#include "store/audio_catalogue.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Carries a conference call from joining the mix to hanging up. The event methods at the end build
// a handler for one event; entering hands the key to the server half and then posts tone, mute,
// recording and music messages according to the call's role and the moderator rules. Later digits
// drive the mute, list and clear-up commands, and the hang-up applies the exit rule to those who
// stay. Calls of one conference find each other through their `cobjs` cells: the key in `i4`, the
// room in `iu`, the role in `i3` and the music mark in `i8`.
bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

// The other call objects of the conference: same serving account and key.
std::vector<int32_t> other_calls(int room, const str& key, int32_t own) {
    std::vector<int32_t> out;
    // Without this, an empty key would select the room's calls that have no mix number yet.
    if (str_is_empty(key)) return out;
    for (int32_t call : select_rows(cobjs, str("i4"), key, str("iu"), str_from_int(room)))
        if (call != own) out.push_back(call);
    return out;
}

str call_role(int32_t call) {
    // The slot holds the role word and then the schedule row, so "chair 12" yields "chair".
    return str_field(get(cobjs, call, "i3"), 0, ' ');
}

str leg_id_of(int32_t call) {
    return get(legs, str_to_int(get(cobjs, call, "leg")), "id");
}

}  // namespace

bool conference_handler::moderator_present() {
    if (is(role, "chair")) return true;
    for (int32_t call : other_calls(room, key, cobj))
        if (is(call_role(call), "chair")) return true;
    return false;
}

bool conference_handler::last_moderator() {
    for (int32_t call : other_calls(room, key, cobj))
        if (!is(call_role(call), "participant")) return false;
    return true;
}

str conference_handler::moderator_enter_mode() {
    // The schedule's own rule wins over the room's. With neither set, "no_mod" matches none of the
    // mute modes, so entering changes no mute.
    str mode = schedule ? get(schedules, schedule, "mod_enter") : str();
    if (str_is_empty(mode)) mode = column("mod_enter");
    return str_is_empty(mode) ? str("no_mod") : mode;
}

str conference_handler::moderator_exit_mode() {
    str mode = schedule ? get(schedules, schedule, "mod_exit") : str();
    if (str_is_empty(mode)) mode = column("mod_exit");
    return str_is_empty(mode) ? str("no_change") : mode;
}

str conference_handler::music_source() {
    str moh = column("moh");
    int32_t row = str_is_number(moh) ? str_to_int(moh) : 0;
    if (row <= 0 || !row_exists(mohs, row)) return str();
    str owner = get(mohs, row, "domain");
    // Music with an empty domain is open to every domain; otherwise a call in domain 3 gets
    // nothing from a row owned by domain 4.
    if (!str_is_empty(owner) && str_to_int(owner) != domain) return str();
    return format_moh_source(get(mohs, row, "type"), get(mohs, row, "file"));
}

// `i8` says that the conference started music on the call's leg, so that
// a join stops only the music that plays instead of messaging every call
// of a large conference each time.
void conference_handler::start_music() {
    str source = music_source();
    // Without a source the mark stays unset, so later joins send no stop message to this leg.
    if (str_is_empty(source)) return;
    ctrl_post_set_moh_file(callid, source, 65536, 4);
    set_cell(cobjs, cobj, "i8", str("moh"), false, true);
}

void conference_handler::stop_music_of_others(int32_t except_call) {
    if (str_is_empty(key)) return;
    // The mix number names one conference whatever room serves the call.
    for (int32_t call : select_rows(cobjs, str("i4"), key)) {
        if (call == except_call || !is(get(cobjs, call, "i8"), "moh")) continue;
        str id = leg_id_of(call);
        if (!str_is_empty(id)) ctrl_post_set_moh_file(id, str(), 0, -512);
        // The mark is cleared even when the leg has no id and no message went out, so the next
        // join does not try this call again.
        set_cell(cobjs, call, "i8", str(), false, true);
    }
}

void conference_handler::post_announcement(const char* tone) {
    str tone_file = str("$m/") + str(tone);
    str list;
    // An empty name means that none was recorded, and the intro mode "none" then silences the tone
    // too. The word "false" plays the tone alone whatever the mode, and any other value is a file
    // played after the tone.
    if (str_is_empty(name_file)) {
        if (!is(intro_mode(), "none")) list = tone_file;
    } else if (is(name_file, "false")) {
        list = tone_file;
    } else {
        list = tone_file + str(" ") + name_file;
    }
    if (!str_is_empty(list)) ctrl_post_play_conference_annoucement(callid, key, list);
}

void conference_handler::enter_conference() {
    bool moderator = is(role, "chair");
    // A count of 1 means the call is alone and gets music; from the second call on, the music of
    // the others stops instead.
    auto music_step = [&] {
        if (count_calls(true) == 1)
            start_music();
        else
            stop_music_of_others(cobj);
    };
    // This hands the key to the server half, so it comes before the messages below that address
    // the conference by that key.
    ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, key, 200, str("Ok"), str(),
                               moderator);
    set_cell(cobjs, cobj, "i5", time_ms_format(time_ms_now()), true, true);
    post_announcement("dingdong.wav");
    str mode = moderator_enter_mode();
    if (moderator) {
        // Recording of the whole conference starts with a moderator's entry, not with the first
        // participant. Schedule 12 goes to "recordings/conference12.wav".
        if (schedule_records()) {
            ctrl_post_set_recording(callid, key, conference_recording_file(str_from_int(schedule)),
                                    true, true, str());
        }
        if (is(mode, "unmute_enter")) {
            call_log(domain, LOG_APP, 8,
                     "Conference %s is configured to unmute when the moderator enters", key);
            ctrl_post_conf_mute(key, false);
        } else if (is(mode, "unmute_explicit")) {
            // In this mode a moderator's entry mutes the conference again, also when it is the
            // second moderator; conf_unmuteall lifts the mute.
            call_log(domain, LOG_APP, 8,
                     "Conference %s is configured to unmute explicitily by the moderator", key);
            ctrl_post_conf_mute(key, true);
        }
        music_step();
    } else if (!moderator_present()) {
        // Both modes keep the conference muted until a moderator acts, so each waiting call gets
        // music even when others are already there.
        if (is(mode, "unmute_enter") || is(mode, "unmute_explicit")) {
            call_log(domain, LOG_APP, 8, "No moderator present in conference %s yet", key);
            ctrl_post_conf_mute(key, true);
            start_music();
        } else {
            music_step();
        }
    } else if (!is(mode, "unmute_explicit")) {
        stop_music_of_others(cobj);
    }
    if (schedule) {
        if (!schedule_records()) {
            int32_t ext_leg = leg;
            int extension = str_to_int(get(legs, ext_leg, "ext"));
            str e = extension ? get_account_setting(extension, str("rec_internal")) : str("false");
            str d = get_domain_setting(get_account_domain(room), str("rec_internal"));
            // The extension's setting decides first: "true" records, "false" does not, and
            // anything else leaves it to the domain. A leg without an extension counts as "false",
            // so the domain setting cannot turn recording on for it.
            if (is(e, "true") || (!is(e, "false") && is(d, "true"))) {
                str file =
                    conference_recording_file(str_format("%d-%d", int(time_ms_now() / 1000), room));
                // The file is listed on the leg only when the recording message was accepted, so
                // no entry points to a recording that was never requested.
                if (ctrl_post_set_recording(callid, str_from_int(room), file, true, false, str()))
                    add_leg_recording(leg, room, file);
            }
        }
        music_step();
    }
    // Only the first call in dials the room's numbers. The count keeps the answered calls from
    // dialling the list again as they join; once the conference has emptied, the next first call
    // dials afresh.
    if (is(column("type"), "call") && count_calls(true) == 1) {
        int room_domain = get_account_domain(room);
        for (const str& entry : split_to_list(column("numbers"), ' ')) {
            str number = normalize_phone_number(room_domain, str_trim(entry, str(" \t\r\n")));
            if (!str_is_empty(number))
                schedule_call(time_ms_now(), room, str("conf_join"), number, 0);
        }
    }
}

void conference_handler::hang_up_others(const char* format, const str* pressed) {
    for (int32_t call : other_calls(room, key, cobj)) {
        // The list was taken before the loop, and hanging up one call may already have removed
        // another.
        if (!call_object_exists(call)) continue;
        set_call_segment(call, str());
        hangup_call(call, 486, str("Busy Here"));
        // The format must fit this choice: call number and pressed text when `pressed` is given,
        // otherwise the call number alone.
        if (pressed)
            call_log(domain, LOG_APP, 8, format, call, *pressed);
        else
            call_log(domain, LOG_APP, 8, format, call);
    }
}

void conference_handler::conference_dtmf(const str& pressed) {
    char k = char(str_char_at(pressed, 0));
    if (k == '*') {
        // A star drops whatever was collected, so "12*5" leaves "*5". Other keys that are not
        // digits are ignored and keep the buffer.
        commands = str("*");
        return;
    }
    if (k < '0' || k > '9') return;
    // Longer than any command: nothing can match until the next star.
    if (str_length(commands) < 32) commands = commands + pressed;
    bool moderator = is(role, "chair");
    // The whole buffer must equal the setting, and an empty setting turns its command off. The
    // buffer is kept after a match, so with commands "*5" and "*51" the first fires at the 5 and
    // the second at the 1.
    auto matches = [&](const char* name) {
        str setting = read_setting(name);
        return !str_is_empty(setting) && str_equals(setting, commands);
    };
    // For a participant the moderator commands fail here and the same digits fall through to the
    // personal mute commands.
    if (moderator && matches("conf_terminate")) {
        str setting = read_setting("conf_terminate");
        call_log(domain, LOG_APP, 4, "Conference cleared up by pressing %s", setting);
        hang_up_others("Conference call %d cleared up by pressing %s", &setting);
    } else if (moderator && matches("conf_list")) {
        int extension = str_to_int(get(legs, leg, "ext"));
        // The list is mailed to the extension of the moderator's leg, so an outside moderator gets
        // none.
        if (!extension) return;
        send_conference_participant_list(cobj, extension);
        call_log(domain, LOG_APP, 8, "Conference: %s is pressed, sending the participnats list",
                 commands);
    } else if (matches("conf_mute")) {
        call_log(domain, LOG_APP, 8, "Conference: %s is pressed, mute the leg %s", commands,
                 callid);
        // The call id limits this to the caller's own leg; the moderator's commands below pass the
        // key and reach the whole conference.
        ctrl_post_call_mute(callid, true);
    } else if (matches("conf_unmute")) {
        call_log(domain, LOG_APP, 8, "Conference: %s is pressed, unmute the leg %s", commands,
                 callid);
        ctrl_post_call_mute(callid, false);
        stop_music_of_others(cobj);
    } else if (moderator && matches("conf_muteall")) {
        call_log(domain, LOG_APP, 8, "Conference: %s is pressed, mute the conf %s users", commands,
                 key);
        ctrl_post_conf_mute(key, true);
    } else if (moderator && matches("conf_unmuteall")) {
        call_log(domain, LOG_APP, 8, "Conference: %s is pressed, unmute the conf %s users",
                 commands, key);
        ctrl_post_conf_mute(key, false);
        stop_music_of_others(cobj);
    }
}

void conference_handler::on_hangup() {
    // Both values are read while the leaving call still counts: n above 1 means that somebody
    // stays behind, 1 that the conference ends with this call. They must be taken before
    // hang_up_others changes the set of calls.
    int n = count_calls(true);
    bool last = is(role, "chair") && last_moderator();
    if (is(state, "conference") && n > 1) {
        post_announcement("dongding.wav");
        // The exit rule applies only when a moderator leaves and everyone remaining is a
        // participant; "no_change" matches neither branch.
        if (last) {
            str mode = moderator_exit_mode();
            if (is(mode, "mute_all")) {
                call_log(domain, LOG_APP, 8,
                         "Conference %s is configured to mute when last moderator exited", key);
                ctrl_post_conf_mute(key, true);
            } else if (is(mode, "hangup_all")) {
                call_log(domain, LOG_APP, 5,
                         "Conference %s is configured to hang up all when the last moderator "
                         "exited",
                         key);
                hang_up_others(
                    "Conference is configured to clear call %d when last moderator "
                    "exited",
                    nullptr);
            }
        }
    }
    // The last call out removes the files kept under the conference's key, for example "c:12";
    // while others remain they must stay.
    if (n == 1 && !str_is_empty(key)) wipe_context_files(str("c:") + key);
    set_call_segment(cobj, str());
}

namespace {

// The handler must not outlive the event, because its destructor writes the changed slots back to
// the call object. Leg 0 selects the call's own leg, here and in the methods below.
void on_new_call(int32_t call, const new_call_request&) {
    conference_handler h(call, 0);
    h.on_new_call();
}

void on_hangup(int32_t call, int32_t, int32_t) {
    conference_handler h(call, 0);
    h.on_hangup();
}

void on_audio_end(int32_t call) {
    conference_handler h(call, 0);
    h.on_audio_end();
}

void on_dtmf(int32_t call, int32_t, const str& key) {
    conference_handler h(call, 0);
    h.on_dtmf(key);
}

}  // namespace

// The entries are matched by position, so a method must stay in its slot; nullptr marks an event
// that conference calls do not handle.
const call_handler_methods conference_call_methods = {
    nullptr, nullptr, nullptr, on_hangup, on_new_call,
};

const call_event_methods conference_event_methods = {
    on_audio_end, nullptr, on_dtmf, nullptr, nullptr, nullptr, nullptr,
};
