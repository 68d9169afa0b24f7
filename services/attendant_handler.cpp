/*
 * Holds the attendant's life cycle and its presentation on the primary leg. The constructor loads
 * the dialogue from the call object's slots, the event methods change the fields, and the
 * destructor puts them back into the slots, so the next event goes on where this one ended.
 * enter_state is the central step: it sets the time segment, timer, music and recording for a new
 * state and then has play_prompts answer the leg. Setting call to 0 gives the call away, after
 * which the destructor leaves the slots untouched.
 */
#include "services/attendant_handler.h"

#include <cstdint>
#include <initializer_list>

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_segments.h"
#include "calls/dialog_events.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "store/row_files.h"
#include "store/table.h"
#include "store/table_catalogue.h"

const char* const attendant_handler::timer_extension = "extension";
const char* const attendant_handler::timer_mailbox = "mailbox";
const char* const attendant_handler::timer_operator = "operator";
const char* const attendant_handler::timer_noanswer = "noanswer";
const char* const attendant_handler::timer_cell = "cell";
const char* const attendant_handler::timer_blind = "blind";
const char* const attendant_handler::timer_press = "press";
const char* const attendant_handler::timer_timeout = "timeout";
const char* const attendant_handler::timer_wait = "wait";
const char* const attendant_handler::timer_loopout = "loopout";
const char* const attendant_handler::key_connect = "c";
const char* const attendant_handler::key_not_found = "n";
const char* const attendant_handler::key_search = "s";
const char* const attendant_handler::key_mailbox = "m";
const char* const attendant_handler::key_outside = "r";
const char* const attendant_handler::key_language = "l";
const char* const attendant_handler::service_prefix = "*#";
const char* const attendant_handler::completion_pound = "pound";
const char* const attendant_handler::prompt_language = "lang";
const char* const attendant_handler::name_trigger_start = "start";
const char* const attendant_handler::audio_folder = "audio_";
const char* const attendant_handler::missed_mark = "missed";

namespace {

// The numbers of the callers' recorded names taken since start-up.
int recorded_name_counter = 0;

bool is_one_of(const str& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (str_equals_cstr(word, w)) return true;
    return false;
}

}  // namespace

attendant_handler::attendant_handler(int32_t call_id, int32_t leg_id)
    : call(call_id), leg(leg_id), slots(call_id) {
    // A leg of 0 is replaced by the one stored in the call row, which make_attendant_call writes.
    if (leg == 0) leg = str_to_int(get(cobjs, call, "leg"));
    leg_call_id = get(legs, leg, "id");
    // Without a serving account this is a personal attendant: attendant stays 0 and the domain
    // comes from the call itself.
    account = str_to_int(*slots.slot("iu"));
    if (account != 0) {
        attendant = str_to_int(get(users, account, "id"));
        domain = str_to_int(get(users, account, "domain"));
    } else {
        domain = str_to_int(get(cobjs, call, "domain"));
    }
    state = str_field(*slots.slot("is"), 0, ' ');
    const str& i1 = *slots.slot("i1");
    // Slot i1 packs target, destination and alias as "%d %s %d". Cutting at the first and the last
    // blank lets the destination hold blanks itself: "12 sales team 5" gives target 12,
    // destination "sales team" and alias 5. With an empty destination the two blanks are adjacent
    // and the alias is still found.
    int first = str_find(i1, str_space);
    int last = str_find_last(i1, str_space);
    // No blank means a new or cleared slot: destination and alias keep their empty values, and an
    // empty text gives target 0.
    if (first < 0) {
        target = str_to_int(i1);
    } else {
        target = str_to_int(str_left(i1, first));
        if (last > first) destination = str_substr(i1, first + 1, last - first - 1);
        alias = str_to_int(str_from(i1, last + 1));
    }
    recorded_name = *slots.slot("i2");
    dialled = *slots.slot("i3");
    collected = *slots.slot("i4");
    transfer_origin = *slots.slot("i5");
    offered = *slots.slot("i6");
    welcome_count = str_to_int(*slots.slot("i7"));
}

attendant_handler::~attendant_handler() {
    // A call handed to another handler keeps that handler's slots.
    slots.call = call;
    // From here on the fields go back in the layout the constructor reads, so a change to the i1
    // format has to be made in both places.
    if (call == 0) return;
    *slots.slot("is") = state;
    *slots.slot("i1") = str_format("%d %s %d", target, destination, alias);
    *slots.slot("i2") = recorded_name;
    *slots.slot("i3") = dialled;
    *slots.slot("i4") = collected;
    *slots.slot("i5") = transfer_origin;
    *slots.slot("i6") = offered;
    *slots.slot("i7") = str_from_int(welcome_count);
}

// Entering the state the call is already in replays its prompts but leaves key timer and music
// alone; on_audio_end relies on this to repeat a prompt.
void attendant_handler::enter_state(const str& next) {
    bool connected = str_equals_cstr(next, "connected");
    if (connected) {
        set_call_state(call, str("connected"));
        set_call_segment(call, str("dt"));
    } else if (is_one_of(next, {"noise", "ringing", "redirecting", "ring_regirect"})) {
        set_call_segment(call, str("dr"));
    } else {
        set_call_segment(call, str("dw"));
    }
    // Compared before the assignment below, since both the end of a recording and the one-time
    // steps depend on the old state.
    bool changed = !str_equals(state, next);
    if (changed && str_equals_cstr(state, "ask2"))
        ctrl_post_set_recording(leg_call_id, str("recname"), str(), false, false, str());
    // Must come before the prompts are fetched and played: get_prompts and play_prompts take the
    // state from the member, not from the argument.
    state = next;
    if (changed) {
        // A key timer armed in the old state would otherwise expire in the new one.
        set_press_timer(0, str());
        str moh = get_attendant_moh();
        if (!str_is_empty(moh)) {
            if (is_one_of(state, {"welcome", "ask_extension"}))
                ctrl_post_set_moh_file(leg_call_id, moh, 65536, 4);
            else
                ctrl_post_set_moh_file(leg_call_id, str(), 0, -512);
        }
    }
    if (str_equals_cstr(state, "ask2")) {
        // A second entry must not start the recording again over the name being spoken.
        if (!changed) return;
        // The first unnamed caller after start-up gets "recordings/anonymous1.wav". The name is
        // kept in slot i2, so later events find the same file.
        if (str_is_empty(recorded_name))
            recorded_name = str_format("recordings/anonymous%d.wav", ++recorded_name_counter);
        ctrl_post_set_dialog_state(leg, leg_call_id, str(), false, false, false, str(), 200,
                                   str("Ok"), str(), false);
        ctrl_post_set_recording(leg_call_id, str("recname"), recorded_name, false, false, str());
    } else if (str_equals_cstr(state, "ring_regirect")) {
        // In this state the menu is played to the called party on the other leg; the caller's leg
        // gets no new prompts. Without another leg nothing is played.
        int32_t other = find_other_leg(call, leg);
        if (other != 0) answer_leg(other, get_screening_prompts());
    } else if (!connected) {
        play_prompts(get_prompts());
    }
}

// The state decides how the leg is answered. "noise" gives code 100, and "ringing", "busy" and
// "wait" take the leg's ringing code, so these do not answer the call with a 200; the other states
// do. Code 180 reads "Ringing", anything else below 200 "Session Progress".
bool attendant_handler::play_prompts(const str& prompt_list) {
    bool loop = is_one_of(state, {"ringing", "noise", "busy", "wait"});
    int code = 200;
    if (str_equals_cstr(state, "noise"))
        code = 100;
    else if (is_one_of(state, {"ringing", "busy", "wait"}))
        code = get_ringing_code(leg);
    const char* reason = code == 180 ? "Ringing" : code < 200 ? "Session Progress" : "Ok";
    bool cache = is_one_of(state, {"noise", "ringing", "wait"});
    ctrl_post_set_dialog_state(leg, leg_call_id, prompt_list, loop, !loop, cache, str(), code,
                               str(reason), get(legs, leg, "pic"), false);
    return true;
}

void attendant_handler::stop_prompts() {
    ctrl_post_set_dialog_state(leg, leg_call_id, str(), false, false, false, str(), 200, str("Ok"),
                               str(), false);
}

void attendant_handler::stop_leg_prompts(int32_t other) {
    ctrl_post_set_dialog_state(other, get(legs, other, "id"), str(), false, false, false, str(),
                               200, str("Ok"), str(), false);
}

// The test for an extension comes first, so a target of 0 or another account type is not asked for
// the setting.
bool attendant_handler::target_has_door_url() {
    return is_extension(target) && !str_is_empty(get_account_setting(target, str("door_url")));
}

bool attendant_handler::is_call_active() {
    return is_one_of(get(cobjs, call, "state"), {"connected", "holding", "onhold"});
}

// A timer's expiry in milliseconds as the link takes it. The seconds come
// from settings: a huge value gives the longest expiry rather than a
// wrapped one of the other sign.
str timer_milliseconds(int seconds) {
    // Multiplied in 64 bits, since 3000000 seconds would be 3000000000 milliseconds, beyond an
    // int. That value is cut to 2147483647, a little under 25 days.
    int64_t ms = int64_t(seconds) * 1000;
    if (ms < INT32_MIN) ms = INT32_MIN;
    if (ms > INT32_MAX) ms = INT32_MAX;
    return str_from_int(int(ms));
}

void attendant_handler::set_press_timer(int seconds, const str& key) {
    // A call already given away may have its timers set by its new handler.
    if (call == 0) return;
    // An empty expiry cancels the timer; 0 and negative seconds both lead here.
    if (seconds <= 0)
        ctrl_post_set_dialog_timeout(leg_call_id, str(), str(timer_press), str(), false);
    else
        ctrl_post_set_dialog_timeout(leg_call_id, timer_milliseconds(seconds), str(timer_press),
                                     key, false);
}

void attendant_handler::set_timer(int seconds, const str& name) {
    ctrl_post_set_dialog_timeout(leg_call_id, timer_milliseconds(seconds), name, str(), false);
}

void attendant_handler::ask_caller_name() {
    enter_state(str("ask1"));
}

// Works on offered, which also holds typed PIN digits, and leaves collected as it is. The log line
// needs the old text, so it comes before the clearing.
void attendant_handler::clear_collected_keys(int for_account) {
    call_log(get_account_domain(for_account), LOG_APP, 6,
             "Attendant: No input for 5 seconds, clearing collected DTMF %s", offered);
    offered = str();
}

void make_attendant_call(int32_t call, int32_t leg) {
    set_call_handler(call, 0, str("attendant"), 0);
    // Empty slots make the next handler start with no state, target 0 and a welcome count of 0,
    // whatever the previous handler had stored in them.
    for (const char* slot : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        set_cell(cobjs, call, slot, str(), false, true);
    set_cell(cobjs, call, "leg", str_from_int(leg), false, true);
    write_row(cobjs, call, true);
    ctrl_post_set_moh_file(get(legs, leg, "id"), str(), 0, -512);
}

// "ring_regirect" is not counted here, although enter_state gives it the same time segment "dr" as
// these three.
bool is_attendant_ringing_state(const str& state) {
    return is_one_of(state, {"noise", "ringing", "redirecting"});
}

bool is_attendant_connected_state(const str& state) {
    return str_equals_cstr(state, "connected");
}
