// The IVR node's call: its announcement, the keys it collects, the rules
// matched at the call's arrival and at each key, and its key time-out.
#include "services/ivrnode_handler.h"

#include "accounts/account_lookup.h"
#include "base/regex_rule.h"
#include "base/text_utils.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_segments.h"
#include "link/control/writers_dialog.h"
#include "names/sip_address.h"
#include "services/attendant_handler.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Each event builds a handler from the call's slots, runs one method and stores the slots again on
// destruction, so nothing else carries over between events. A new call first tries the rules on
// its caller and called number; without a match the announcement and the key timer start. Keys,
// the end of the announcement and the time-out then all meet in on_dtmf, which appends one
// character and tries the match rules on the whole string.
const char* const timer_name = "ivrto";

str caller_part(int32_t call, const char* column) {
    sip_address a(get(cobjs, call, column));
    return uri_user(sip_address_uri(a));
}

}  // namespace

ivrnode_handler::ivrnode_handler(int32_t call_id, int32_t leg_id)
    : cobj(call_id), leg(leg_id), slots(call_id) {
    // The event functions below pass 0, which takes the leg from the call's row.
    if (leg == 0) leg = str_to_int(get(cobjs, cobj, "leg"));
    callid = get(legs, leg, "id");
    account = str_to_int(*slots.slot("iu"));
    node = str_to_int(get(users, account, "id"));
    domain = account != 0 ? get_account_domain(account) : str_to_int(get(cobjs, cobj, "domain"));
    state = *slots.slot("is");
    files = *slots.slot("if");
    digits = *slots.slot("i1");
}

ivrnode_handler::~ivrnode_handler() {
    // A call handed on keeps its new handler's slots.
    slots.call = cobj;
    if (cobj == 0) return;
    *slots.slot("is") = state;
    *slots.slot("if") = files;
    *slots.slot("i1") = digits;
}

// An absent node row reads as an empty column, so the callers treat it as no rules, no time-out
// and no file.
str ivrnode_handler::column(const char* name) {
    if (node <= 0 || !row_exists(ivrnodes, node)) return str();
    return get(ivrnodes, node, name);
}

bool ivrnode_handler::play_next_file() {
    str file;
    if (!str_is_empty(files)) {
        file = str_field(files, 0, ' ');
        // The cut counts from the start of the list, so the list must not begin with a blank;
        // trimming the rest keeps that true. "a.wav b.wav" plays a.wav and leaves "b.wav".
        files = str_trim(str_from(files, str_length(file)), str(" \t\r\n"));
    }
    // Posted even when file is empty, so a node without an announcement still answers with 200.
    ctrl_post_set_dialog_state(leg, callid, file, false, true, false, str(), 200, str("Ok"),
                               str(), false);
    return !str_is_empty(file);
}

void ivrnode_handler::start_timeout() {
    str seconds = column("timeout");
    if (str_is_empty(seconds)) return;
    ctrl_post_set_dialog_timeout(callid, timer_milliseconds(str_to_int(seconds)), str(timer_name),
                                 str("T"), false);
}

void ivrnode_handler::start_announcement() {
    set_call_segment(cobj, str("dt"));
    set_call_state(cobj, str("connected"));
    state = str("announcement");
    files = column("wavfile");
    play_next_file();
}

void ivrnode_handler::on_new_call() {
    set_call_segment(cobj, str());
    disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
    ctrl_post_clear_dialog_timeout(callid);
    set_call_state(cobj, str("idle"));
    str language = column("language");
    if (!str_is_empty(language)) {
        call_log(domain, LOG_APP, 7, "IVR Node: Set language to %s", language);
        set_cell(cobjs, cobj, "lang", language, true, false);
    }
    digits = str();
    str from_rules = column("match_from");
    // A match returns before start_timeout, so no key timer is started here. The "from" rules win
    // over the "to" rules.
    if (!str_is_empty(from_rules) && initial_match(caller_part(cobj, "from"), from_rules)) return;
    str to_rules = column("match_to");
    if (!str_is_empty(to_rules) && initial_match(caller_part(cobj, "to"), to_rules)) return;
    start_announcement();
    start_timeout();
}

bool ivrnode_handler::initial_match(const str& text, const str& rules) {
    for (const str& rule : split_to_list(rules, ' ')) {
        str result = regex_substitute(text, rule);
        // An empty result means no match, and the next rule is tried. Unlike in on_dtmf, "-" has
        // no special meaning here.
        if (str_is_empty(result)) continue;
        call_log(domain, LOG_APP, 7, "IVR Node: Go to %s because of initial match", result);
        if (str_is_empty(column("soap_uri"))) {
            process_input(result, false);
        } else {
            start_announcement();
            process_input(result, true);
        }
        return true;
    }
    return false;
}

void ivrnode_handler::on_audio_end() {
    if (play_next_file()) return;
    files = column("wavfile");
    // Restarted before on_dtmf, because a rule matching "E" may hand the call on, and nothing
    // should be posted for this leg afterwards.
    play_next_file();
    on_dtmf(str("E"));
}

void ivrnode_handler::on_timeout(const str& name, const str& argument) {
    if (str_equals_cstr(name, timer_name)) on_dtmf(argument);
}

void ivrnode_handler::on_dtmf(const str& key) {
    if (str_length(key) != 1) {
        call_log(domain, LOG_APP, 0, "IVR Node: Received unknown DTMF %s", key);
        return;
    }
    set_cell(cobjs, cobj, "loop", str("0"), true, false);
    // Done for the first character only, "E" and "T" included; a mute column that is empty counts
    // as on.
    if (str_is_empty(digits) && column("mute") != "false")
        ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, str(), 200, str("Ok"),
                                   str(), false);
    // A caller (or an announcement left running) cannot grow the slot
    // without end; the rules see the keys collected so far.
    if (str_length(digits) >= max_digits) return;
    // The 256th key is still appended and matched; later ones return above without matching or
    // restarting the timer.
    str_append(digits, key);
    if (str_length(digits) == max_digits)
        call_log(domain, LOG_APP, 4, "IVR Node: %d keys collected, further keys are dropped",
                 max_digits);
    // Rules see the whole string: key 1, the end of the announcement and key 2 give "1", "1E" and
    // "1E2" in turn.
    for (const str& rule : split_to_list(column("match"), ' ')) {
        str result = regex_substitute(digits, rule);
        if (str_is_empty(result)) continue;
        // Since an empty result means no match, a rule returns "-" to ask for empty input.
        process_input(result == "-" ? str() : result, true);
        return;
    }
    // A real key starts the full waiting time again. "T" does not, so an unmatched time-out is not
    // followed by another one.
    if (key != "E" && key != "T") start_timeout();
}

void ivrnode_handler::hangup_busy() {
    if (cobj == 0) return;
    hangup_call(cobj, 486, str("Busy Here"));
}

namespace {

void on_new_call(int32_t call, const new_call_request&) {
    ivrnode_handler h(call, 0);
    h.on_new_call();
}

void on_audio_end(int32_t call) {
    ivrnode_handler h(call, 0);
    h.on_audio_end();
}

void on_dtmf(int32_t call, int32_t, const str& key) {
    ivrnode_handler h(call, 0);
    h.on_dtmf(key);
}

void on_timeout(int32_t call, int32_t, const str& arg1, const str& arg2) {
    ivrnode_handler h(call, 0);
    h.on_timeout(arg1, arg2);
}

}  // namespace

// Entries go by position and must follow the order of the struct's members; the same holds for the
// event table below.
const call_handler_methods ivrnode_call_methods = {
    nullptr, nullptr, nullptr, nullptr, on_new_call,
};

const call_event_methods ivrnode_event_methods = {
    on_audio_end, nullptr, on_dtmf, nullptr, on_timeout, nullptr, nullptr,
};
