// The service flag: its call (toggle, PIN, confirmation), its clock mode,
// and the periodic job that stores the clock results.
#include "services/srvflag_handler.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/date_format.h"
#include "base/pattern.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_segments.h"
#include "link/control/writers_dialog.h"
#include "services/attendant_redirect.h"
#include "services/dialin_access.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The call row's columns that carry the handler's state from one event to the next. Their order
// must match the fields arrays in the constructor and the destructor: word, digits, prompts,
// wrong_pins, stamp.
const char* const slot_columns[5] = {"is", "i1", "if", "i2", "i3"};
// The PIN prompt waits this long for keys, and a call has this many tries.
const int waiting_seconds = 20;
const int max_wrong_pins = 3;
const char* const key_timer = "keys";

// The order fixes the index of each day in the array given to match_week_schedule, with Sunday at
// 0.
const char* const weekday_columns[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

int flag_account_of_row(int32_t row) {
    // The "id" cell alone does not identify a flag, so accounts with the same id but another type
    // are passed over. 0 means that no flag account uses the row.
    for (int32_t account : select_rows(users, str("id"), str_from_int(row)))
        if (is(get(users, account, "type"), "srvflags")) return account;
    return 0;
}

bool clock_result(int account, int32_t row, time_ms now) {
    str zone = get_domain_timezone(get_account_domain(account));
    str local = format_local_time(uint32_t(now / 1000), zone);
    return evaluate_service_flag_clock(local, row);
}

}  // namespace

bool evaluate_service_flag_clock(const str& local_time, int32_t flag_row) {
    bool invert = is(get(srvflags, flag_row, "invert"), "true");
    // The schedule answers "inside the hours or on a holiday"; the flag is
    // set outside the hours and on holidays.
    str days[7], none[7];
    for (int i = 0; i < 7; i++)
        days[i] = get(srvflags, flag_row, weekday_columns[i]);
    // Holidays and weekly hours are asked separately, here with an empty week and below with an
    // empty holiday, because a match means opposite things: on a holiday the flag is set, inside
    // the hours it is not.
    bool holiday = match_week_schedule(local_time, get(srvflags, flag_row, "holiday"), none, false);
    if (holiday) return !invert;
    bool inside = match_week_schedule(local_time, str(), days, false);
    // Without invert, being inside the hours gives false and being outside gives true; invert
    // swaps both.
    return inside == invert;
}

str get_service_flag_state_at(int account_id, time_ms now) {
    if (!is(get(users, account_id, "type"), "srvflags")) {
        call_log(get_account_domain(account_id), LOG_APP, 3, "Account %s is not a service flag",
                 get_account_address(account_id));
        return str("false");
    }
    int32_t row = str_to_int(get(users, account_id, "id"));
    // In clock mode the answer is worked out for the given moment, so it does not wait for the
    // periodic job to store a new state.
    if (is(get(srvflags, row, "mode"), "clock"))
        return str(clock_result(account_id, row, now) ? "true" : "false");
    return get(srvflags, row, "state");
}

str get_service_flag_state(int account_id) {
    return get_service_flag_state_at(account_id, time_ms_now());
}

int update_service_flags_at(time_ms now) {
    // Seconds to the next multiple of 15: at second 37 the remainder is 7 and the delay 8, which
    // leads to second 45. The result lies between 1 and 15, so it is never 0.
    int delay = 15 - int((now / 1000) % 15);
    for (int32_t row : select_rows(srvflags, str("mode"), str("clock"))) {
        int account = flag_account_of_row(row);
        if (!account) continue;
        str result(clock_result(account, row, now) ? "true" : "false");
        // "last" holds the previous clock result. While the result stays the same the row is not
        // touched, even if "state" differs from it.
        if (str_equals(result, get(srvflags, row, "last"))) continue;
        set_cell(srvflags, row, "last", result, true, true);
        // The new result may already be the stored state; then there is no change to announce and
        // the presence update is skipped.
        if (str_equals(result, get(srvflags, row, "state"))) continue;
        set_cell(srvflags, row, "state", result, true, true);
        update_presence(account, 0);
    }
    return delay;
}

int update_service_flags() {
    return update_service_flags_at(time_ms_now());
}

srvflag_handler::srvflag_handler(int32_t call, int32_t leg_id) : cobj(call), leg(leg_id) {
    // The event functions below pass 0 and so take the leg stored in the call's row.
    if (leg == 0) leg = str_to_int(get(cobjs, cobj, "leg"));
    callid = get(legs, leg, "id");
    account = str_to_int(get(cobjs, cobj, "iu"));
    flag = str_to_int(get(users, account, "id"));
    // Without an account the domain comes from the call itself, so log lines still have one.
    domain = account != 0 ? get_account_domain(account) : str_to_int(get(cobjs, cobj, "domain"));
    str* fields[5] = {&word, &digits, &prompts, &wrong_pins, &stamp};
    for (int i = 0; i < 5; i++) {
        *fields[i] = get(cobjs, cobj, slot_columns[i]);
        // A copy of what was read lets the destructor find the fields that changed.
        loaded[i] = *fields[i];
    }
}

srvflag_handler::~srvflag_handler() {
    // Handling the event may have removed the call, and then there is no row left to store the
    // state in.
    if (cobj == 0 || !call_object_exists(cobj)) return;
    const str* fields[5] = {&word, &digits, &prompts, &wrong_pins, &stamp};
    bool changed = false;
    for (int i = 0; i < 5; i++) {
        if (str_equals(*fields[i], loaded[i])) continue;
        set_cell(cobjs, cobj, slot_columns[i], *fields[i], false, true);
        changed = true;
    }
    // One write_row follows however many cells changed, and none when the event changed nothing.
    if (changed) write_row(cobjs, cobj, false);
}

str srvflag_handler::column(const char* name) {
    // The account's "id" is a srvflags row only if its type says so. For other accounts each
    // column reads as empty, which keeps unrelated rows out of the decisions.
    if (flag <= 0 || !is(get(users, account, "type"), "srvflags")) return str();
    return get(srvflags, flag, name);
}

void srvflag_handler::hang_up() {
    hangup_call(cobj, 486, str("Busy Here"));
}

bool srvflag_handler::may_toggle_without_pin() {
    str allowed = column("allow_ext");
    // This test comes before the caller is looked up, so "**" also admits callers without an
    // extension; the patterns below need one.
    if (is(allowed, "**")) return true;
    int caller = str_to_int(get(legs, leg, "ext"));
    if (str_is_empty(allowed) || caller == 0) return false;
    str user = get_account_user(caller);
    for (const str& entry : split_to_list(allowed, ' '))
        if (pattern_match(user, entry)) return true;
    return false;
}

void srvflag_handler::toggle() {
    // In clock mode neither the state nor word changes; get_prompts tests the mode itself and
    // announces that the code is unavailable.
    if (is(column("mode"), "clock")) return;
    // Any state other than "true", an empty one included, counts as off and is switched on.
    bool on = !is(column("state"), "true");
    set_cell(srvflags, flag, "state", str(on ? "true" : "false"), true, true);
    word = str(on ? "on" : "off");
    call_log(domain, LOG_APP, 5, "Service flag %s switched %s", get_account_address(account), word);
}

str srvflag_handler::get_prompts() {
    // The mode is tested before word, so a flag run by the clock gives this answer in whatever
    // state the call is.
    if (is(column("mode"), "clock")) return str("$a/code_unavailable.wav");
    if (is(word, "invalid")) return str("$a/ex_permission.wav");
    if (is(word, "pin"))
        return str("$a/ex_enter_access_code.wav space50 $a/ex_enter_access_code.wav space50");
    if (is(word, "wrong")) return str("$a/ex_wrong_pin_try_again.wav space20");
    // The last wrong PIN of the call: the call ends after it.
    if (is(word, "failed")) return str("$a/ex_wrong_pin_try_again.wav");
    // Words not handled above end up here; toggle leaves "on" or "off", which picks one of the two
    // sounds.
    bool on = is(word, "on");
    str sound = column("sound");
    if (is(sound, "night")) return str(on ? "$a/bi_night_on.wav" : "$a/bi_night_off.wav");
    if (is(sound, "service")) return str(on ? "$a/bi_active.wav" : "$a/bi_inactive.wav");
    return str(on ? "$m/bi_gong1.wav" : "$m/bi_gong2.wav");
}

bool srvflag_handler::play_prompts() {
    if (str_is_empty(prompts)) return false;
    ctrl_post_set_dialog_state(leg, callid, prompts, false, true, false, str(), 200, str("Ok"),
                               str(), false);
    return true;
}

void srvflag_handler::stop_playback() {
    ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, str(), 200, str("Ok"),
                               str(), false);
}

void srvflag_handler::set_state_and_play(const str& next) {
    // word has to be set before get_prompts, which chooses the prompts by it.
    word = next;
    prompts = get_prompts();
    play_prompts();
}

void srvflag_handler::on_new_call() {
    set_call_segment(cobj, str());
    disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
    set_call_state(cobj, str("connected"));
    digits = str();
    if (may_toggle_without_pin())
        toggle();
    else
        word = str(str_is_empty(column("pin")) ? "invalid" : "pin");
    set_call_segment(cobj, str("dw"));
    // Passing word to itself changes no state; it builds and plays the prompts for the state just
    // chosen.
    set_state_and_play(word);
    if (is(word, "pin")) arm_key_timer();
}

void srvflag_handler::arm_key_timer() {
    // Each PIN attempt waits for its keys for a while, never for ever.
    stamp = time_ms_format(time_ms_now());
    ctrl_post_set_dialog_timeout(callid, str_from_int(waiting_seconds * 1000), str(key_timer),
                                 str(), false);
}

void srvflag_handler::on_timeout(const str& name) {
    // A timer that fires after the flag was switched or the call refused is ignored, so it cannot
    // cut off the closing prompt.
    if (!is(name, key_timer) || !(is(word, "pin") || is(word, "wrong"))) return;
    call_log(domain, LOG_APP, 5, "Service flag %s: no PIN keyed, call ended",
             get_account_address(account));
    hang_up();
}

void srvflag_handler::on_dtmf(const str& key) {
    if (str_length(key) != 1) return;
    // A key pressed during the "wrong PIN" prompt starts the next attempt at once and counts as
    // its first digit.
    if (is(word, "wrong")) {
        stop_playback();
        digits = key;
        word = str("pin");
    } else if (is(word, "pin")) {
        // The first key silences the prompt; for later keys it is already stopped.
        if (str_is_empty(digits)) stop_playback();
        if (str_length(digits) < 32) str_append(digits, key);
    } else {
        return;
    }
    str pin = column("pin");
    bool blocked = dialin_source_blocked(leg);
    // The comparison runs after each key, so the right PIN takes effect on its last digit without
    // a closing key. From a blocked source even the right PIN is not accepted.
    if (!blocked && same_pin(digits, pin)) {
        dialin_pin_accepted(leg);
        ctrl_post_clear_dialog_timeout(callid);
        toggle();
        prompts = get_prompts();
        play_prompts();
        return;
    }
    // Fewer digits than the PIN has means waiting for more: with PIN 1234, "12" returns here and
    // "1235" counts as wrong. A blocked source does not wait and fails on its first key.
    if (str_length(digits) < str_length(pin) && !blocked) return;
    digits = str();
    // The count outlives this handler because the destructor stores it in the call's row, so it
    // adds up over the whole call.
    int tries = str_to_int(wrong_pins) + 1;
    wrong_pins = str_from_int(tries);
    dialin_wrong_pin(cobj, leg, domain, get_account_address(account));
    if (tries >= max_wrong_pins || blocked) {
        call_log(domain, LOG_APP, 3, "Service flag %s: %d wrong PINs, call ended",
                 get_account_address(account), tries);
        ctrl_post_clear_dialog_timeout(callid);
        // The call is not hung up here: the "failed" prompt plays to its end, and on_audio_end
        // then hangs up.
        set_state_and_play(str("failed"));
        return;
    }
    set_state_and_play(str("wrong"));
}

void srvflag_handler::on_audio_end() {
    // After a wrong PIN the prompt for it is played again with a fresh key timer. The closing
    // prompts of "on", "off", "invalid" and "failed" lead to the hang-up below.
    if (is(word, "wrong")) {
        set_state_and_play(str("pin"));
        arm_key_timer();
        return;
    }
    hang_up();
}

namespace {

void on_new_call(int32_t call, const new_call_request&) {
    // The handler lives for one event: it loads the state from the call's row, and its destructor
    // stores the changes when this function returns.
    srvflag_handler h(call, 0);
    h.on_new_call();
}

void on_audio_end(int32_t call) {
    srvflag_handler h(call, 0);
    h.on_audio_end();
}

void on_dtmf(int32_t call, int32_t, const str& key) {
    srvflag_handler h(call, 0);
    h.on_dtmf(key);
}

void on_timeout(int32_t call, int32_t, const str& arg1, const str&) {
    srvflag_handler h(call, 0);
    // arg1 carries the name given when the timer was armed, which on_timeout compares with
    // key_timer.
    h.on_timeout(arg1);
}

}  // namespace

// Both tables are filled by position, so a function must stay in its slot; nullptr marks events
// the service flag does not handle.
const call_handler_methods srvflag_call_methods = {
    nullptr, nullptr, nullptr, nullptr, on_new_call,
};

const call_event_methods srvflag_event_methods = {
    on_audio_end, nullptr, on_dtmf, nullptr, on_timeout, nullptr, nullptr,
};
