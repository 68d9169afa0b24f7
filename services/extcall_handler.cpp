// The trunk call handler's states, prompts, keys and the trunk leg's
// progress.
#include "services/extcall_handler.h"

#include <initializer_list>

#include "accounts/account_lookup.h"
#include "base/time_values.h"
#include "calls/billing/amounts.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/dialplan/dialplan.h"
#include "calls/number_forms.h"
#include "calls/outbound/outbound_call.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/attendant_routing.h"
#include "services/dialin_access.h"
#include "services/service_notices.h"
#include "services/spoken_prompts.h"
#include "store/audio_catalogue.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Leads a caller through prompts and key presses to a dialled number, then follows the second leg
// until the call ends or another number is wanted. The constructor loads the session from the
// call's slots, the event methods work on the members and the destructor writes them back, so the
// dialogue outlives a single handler object. Keys, ends of audio and timers each move the state,
// and entering a state queues its prompts, which are posted one at a time. A call given to another
// handler sets call to 0, which stops the write-back.
bool is_one_of(const str& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (str_equals_cstr(word, w)) return true;
    return false;
}

bool is_digit_key(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(const str& s) {
    // Empty text is refused, so a caller without a number is not offered a call back to it in
    // state cb1.
    if (str_is_empty(s)) return false;
    const char* p = str_data(s);
    for (int i = 0; i < str_length(s); i++)
        if (!is_digit_key(p[i])) return false;
    return true;
}

// The states and their prompt lists; "credit" and "callback" stand for the
// parts that depend on the call.
struct state_prompt {
    const char* state;
    const char* prompts;
};
// A row here is what makes a state legal, so a new state needs one. Items are separated by blanks
// and played from left to right. An empty list means silence for ringing2 and connected, while
// state_prompts builds the lists of ac, numw and cb1 itself.
const state_prompt state_prompts_table[] = {
    {"noise", "$m/noise.wav"},
    {"ringing1", "$t/ringback.wav"},
    {"ringing2", ""},
    {"connected", ""},
    {"notallowed", "$a/ex_permission.wav $a/ex_not_allowed.wav space20"},
    {"enter_extension", "$a/ex_enter_extension_number.wav space20"},
    {"enter_pin", "$a/ex_enter_access_code.wav space20"},
    {"wrong_pin", "$a/ex_wrong_pin_try_again.wav space20"},
    {"ap", "$a/ex_enter_access_code.wav space20"},
    {"wap", "$a/ex_wrong_pin_try_again.wav space20"},
    {"ac", ""},
    {"wac", "$a/ex_wrong_id.wav space20"},
    {"numw", ""},
    {"num", "$a/ex_enter_number.wav space20"},
    {"wait", "$a/pb_hold.wav"},
    {"wait_server", "$m/noise.wav"},
    {"id_not_exist", "$a/ex_wrong_id.wav space20"},
    {"permission", "$a/ex_permission.wav space20"},
    {"empty", "$a/ex_empty.wav space20"},
    {"busy", "$a/busy.wav space10"},
    {"error", "$a/ex_wrong_id.wav space20"},
    {"disconnected", "$a/ex_disconnected.wav space50 $a/busy.wav"},
    {"cb1", ""},
    {"cb2", "$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav"},
};

const state_prompt* find_state(const str& state) {
    for (const auto& s : state_prompts_table)
        if (str_equals_cstr(state, s.state)) return &s;
    return nullptr;
}

// The states in which a key first stops the prompt.
bool stops_prompt_on_key(const str& state) {
    return is_one_of(state, {"enter_extension", "enter_pin", "wrong_pin", "ap", "wap", "ac", "wac",
                             "numw", "num", "cb2"});
}

// The user part of the call object's From: the caller's number.
str caller_number(int32_t call) {
    sip_address from(get(cobjs, call, "from"));
    return uri_user(sip_address_uri(from));
}

}  // namespace

// An account without a PIN has an empty expected text, which same_pin would find equal to an empty
// input; here it matches nothing.
bool pin_matches(const str& typed, const str& expected) {
    return !str_is_empty(expected) && same_pin(typed, expected);
}

// Answers "#" to dial now, "T" to dial after a pause and a blank to wait for more digits. Under
// "nanpa", ten digits or a 1 with ten more are dialled at once, while "212" waits.
str autodial_state(const str& digits, const str& rule) {
    int n = str_length(digits);
    const char* p = str_data(digits);
    if (str_equals_cstr(rule, "row")) return str("T");
    if (!str_equals_cstr(rule, "nanpa") || n == 0) return str(" ");
    // International numbers have no fixed length, so a pause has to end them.
    if (n >= 3 && p[0] == '0' && p[1] == '1' && p[2] == '1') return str("T");
    if (p[0] == '1') {
        if (n == 11) return str("#");
        if (n == 8 && p[1] == '5' && p[2] == '5' && p[3] == '5') return str("#");
        return str(" ");
    }
    if (n == 10) return str("#");
    // Service codes such as 411 and 911. No area code has this form, so a ten-digit number is not
    // cut off at its third digit.
    if (n == 3 && p[1] == '1' && p[2] == '1' && p[0] >= '2') return str("#");
    return str(" ");
}

// A numeric cmcmode checks the length alone: with "4", any four-character code passes. "#" accepts
// any input, even none. Otherwise the code must stand in the address book of the account or its
// domain, and an empty one is refused first because it could match an entry with an empty cmc
// cell.
bool is_valid_customer_id(int account, const str& code) {
    int domain = str_to_int(get(users, account, "domain"));
    str mode = get_domain_setting(domain, str("cmcmode"));
    if (str_is_number(mode)) return str_length(code) == str_to_int(mode);
    if (str_equals_cstr(mode, "#")) return true;
    if (str_is_empty(code)) return false;
    return find_row(adrbook, str("user"), str_from_int(account), str("cmc"), code) ||
           find_row(adrbook, str("domain"), str_from_int(domain), str("cmc"), code);
}

// The members are copies of the slots, so a slot changed elsewhere while the handler lives is
// overwritten by the destructor. Slot iu, the account served, is read here but not written back.
extcall_handler::extcall_handler(int32_t call_id, int32_t leg_id)
    : call(call_id), leg(leg_id), slots(call_id) {
    if (leg == 0) leg = str_to_int(get(cobjs, call, "leg"));
    dialog_id = get(legs, leg, "id");
    serving = str_to_int(*slots.slot("iu"));
    domain = str_to_int(get(cobjs, call, "domain"));
    state = *slots.slot("is");
    prompts = *slots.slot("if");
    account_name = *slots.slot("i1");
    expected = *slots.slot("i2");
    const str& i3 = *slots.slot("i3");
    // Slot i3 holds the current number and, after a blank, those still to try: "100 200 300" gives
    // number 100 and alternatives "200 300". The destructor joins them in the same form.
    number = str_field(i3, 0, ' ');
    alternatives = str_rest(i3, 1, ' ');
    wrong_pins = str_to_int(*slots.slot("i4"));
    limit = *slots.slot("i5");
    digits = *slots.slot("i6");
}

extcall_handler::~extcall_handler() {
    // After a hand-over call is 0, and a hang-up may have removed the call object; in both cases
    // nothing may be written. Otherwise the write-back carries the state, the digits typed so far
    // and the count of wrong PINs to the next event.
    slots.call = call_object_exists(call) ? call : 0;
    if (slots.call == 0) return;
    *slots.slot("is") = state;
    *slots.slot("if") = prompts;
    *slots.slot("i1") = account_name;
    *slots.slot("i2") = expected;
    *slots.slot("i3") = str_is_empty(alternatives) ? number : number + str_space + alternatives;
    *slots.slot("i4") = wrong_pins ? str_from_int(wrong_pins) : str();
    *slots.slot("i5") = limit;
    *slots.slot("i6") = digits;
}

bool extcall_handler::is_calling_card() const {
    return str_equals_cstr(get(users, serving, "type"), "callingcards");
}

// A held call counts as answered too. play_next chooses between 200 and 183 by this, and
// dial_number between a spoken refusal and a 404.
bool extcall_handler::is_call_answered() const {
    return is_one_of(get(cobjs, call, "state"), {"connected", "holding", "onhold"});
}

// The account named during the dialogue comes first, the served account stands in when there is no
// name or it is not found. Credit is read from the result, and outbound calls are placed for it.
int extcall_handler::calling_account() const {
    int a = str_is_empty(account_name) ? 0 : find_account(domain, account_name);
    return a ? a : serving;
}

// --- Prompts and states ---

str extcall_handler::state_prompts() {
    const state_prompt* s = find_state(state);
    if (!s) {
        call_log(domain, LOG_APP, 0, "Extcall: Illegal state %s", state);
        return str();
    }
    if (str_equals_cstr(state, "ac")) {
        // With a numeric cmcmode on_dtmf accepts the id at its last digit, so the hint to finish
        // with the pound key is left out.
        str mode = get_domain_setting(domain, str("cmcmode"));
        return str("$a/ex_enter_customer_id.wav ") +
               str(str_is_number(mode) ? "" : "$a/code_pound_confirm.wav ") + str("space20");
    }
    if (str_equals_cstr(state, "numw")) {
        str list;
        str threshold = get_account_setting(serving, str("balthres"));
        str credit = get(users, calling_account(), "credit");
        // The credit is spoken just to a calling card with a balthres setting whose credit is
        // below it. It belongs to numw alone, so the repeated question in num does not say it
        // again.
        if (is_calling_card() && !str_is_empty(threshold) && amount_below(credit, threshold))
            list = str("$a/ex_your_credit.wav ") + say_decimal(credit) + str(" space10 ");
        return list + str("$a/ex_enter_number.wav space20");
    }
    if (str_equals_cstr(state, "cb1")) {
        str list;
        str caller = caller_number(call);
        // A withheld or non-numeric caller number cannot be read out, so only key 2, another
        // number, is offered then.
        if (all_digits(caller))
            list = str("$a/mb_use_caller_id.wav ") + say_digits(caller) + str_space +
                   say_press_key(1) + str_space;
        return list + str("$a/mb_use_other_caller_id.wav ") + say_press_key(2) + str(" space20");
    }
    return str(s->prompts);
}

// Takes the first item off the queue and posts it; the rest stays in prompts until on_audio_end
// asks for the next one.
void extcall_handler::play_next() {
    str list = str_trim(prompts, str(" \t\r\n"));
    if (str_is_empty(list)) {
        prompts = str();
        return;
    }
    str item = str_field(list, 0, ' ');
    prompts = str_trim(str_rest(list, 1, ' '), str(" \t\r\n"));
    // These four states have no branch in on_audio_end, so their sound has to repeat until some
    // other event changes the state.
    bool loop = is_one_of(state, {"noise", "ringing1", "ringing2", "wait_server"});
    bool cache = is_one_of(state, {"noise", "ringing1"});
    // Before the answer, sound travels as early media under 183; afterwards the dialog is
    // confirmed with 200.
    bool answered = is_call_answered();
    ctrl_post_set_dialog_state(leg, dialog_id, item, loop, !loop, cache, str(),
                               answered ? 200 : 183, str(answered ? "Ok" : "Session Progress"),
                               str(), false);
}

// Posts an empty item with the same choice of 200 or 183 as play_next, so the sound ends without
// changing whether the call is answered.
void extcall_handler::stop_prompt() {
    bool answered = is_call_answered();
    ctrl_post_set_dialog_state(leg, dialog_id, str(), false, false, false, str(),
                               answered ? 200 : 183, str(answered ? "Ok" : "Session Progress"),
                               str(), false);
}

// Changes state and prompt but neither the call segment nor the timers; dial, ask_number and
// ask_pin use it after setting up the call themselves.
void extcall_handler::set_state_directly(const char* next) {
    state = str(next);
    prompts = state_prompts();
    play_next();
}

// Entering the state the call is already in replays its prompt, which is how on_audio_end repeats
// a question. The digits are kept, so callers clear them first when input should start again.
void extcall_handler::enter_state(const char* next) {
    state = str(next);
    const char* segment = "di";
    if (str_equals_cstr(state, "connected"))
        segment = "dt";
    else if (is_one_of(state, {"noise", "ringing1", "ringing2"}))
        segment = "dr";
    set_call_segment(call, str(segment));
    // Bounds the two failure states by a timer as well, so that the call does not depend on an end
    // of audio being reported.
    if (is_one_of(state, {"busy", "error"}))
        ctrl_post_set_dialog_timeout(dialog_id, str("30000"), str("hang-up"), str(), false);
    if (str_equals_cstr(state, "ringing2")) {
        // The caller now hears the far side's own ringing, so the queue is emptied and the dialogs
        // are joined. An item left in it would be played at the next end of audio.
        prompts = str();
        ctrl_post_set_dialog_state(leg, dialog_id, str(), false, false, false, str(), 183,
                                   str("Session Progress"), str(), false);
        int32_t other = find_other_leg(call, leg);
        if (other) ctrl_post_connect_calls(get(legs, other, "id"), dialog_id);
        return;
    }
    prompts = state_prompts();
    play_next();
}

void extcall_handler::hangup() {
    hangup_call(call, 486, str("Busy Here"));
}

// Called once the far side rings or answers; otherwise the timer would report a 408 to on_failure
// for a call that is making progress.
void extcall_handler::cancel_request_timeout() {
    ctrl_post_set_dialog_timeout(dialog_id, str(), str("request-timeout"), str(), false);
}

// --- New calls ---

void extcall_handler::dial(const str& dialled) {
    // The call may already have been through a dialogue, so its other legs, timers, PIN and limit
    // are dropped before the new number is looked at.
    set_call_segment(call, str());
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    ctrl_post_clear_dialog_timeout(dialog_id);
    set_call_state(call, str("idle"));
    number = dialled;
    account_name = str();
    expected = str();
    limit = str();
    wrong_pins = 0;
    if (!str_is_empty(dialled)) {
        account_name = get_account_user(serving);
        if (is_extension(serving)) {
            int32_t coline = str_to_int(get(cobjs, call, "tp"));
            // The dial plan may want something before an extension's call goes out: "c" a customer
            // id, "p" the PIN. The member number already holds the dialled text, and on_audio_end
            // dials it once state wait has played its sound.
            str cmc = dialplan_entry_cmc(serving, dialled, coline);
            if (str_equals_cstr(cmc, "c")) {
                digits = str();
                set_state_directly("ac");
                return;
            }
            if (str_equals_cstr(cmc, "p")) {
                expected = get_account_setting(serving, str("mb_pin"));
                digits = str();
                set_state_directly("ap");
                return;
            }
        }
        expected = str();
        dial_number(dialled, str());
        return;
    }
    // A calling card with callback stays unanswered: its state remains idle, so its prompts go out
    // under 183, and the caller is called back later.
    if (!(is_calling_card() &&
          str_equals_cstr(get_account_setting(serving, str("callback")), "true")))
        set_call_state(call, str("connected"));
    const char* next = "numw";
    if (!is_extension(serving)) {
        next = "enter_extension";
        if (str_is_empty(get(legs, leg, "ext"))) {
            str global = to_global_number(domain, caller_number(call));
            // A caller whose number is stored as an account's cell phone is not asked for an
            // extension. The PIN is still wanted unless dialin_trusts_caller agrees, and an empty
            // number finds nobody.
            int owner = str_is_empty(global) ? 0 : find_account_by_cell(domain, global);
            if (owner) {
                account_name = get_account_user(owner);
                digits = str();
                if (dialin_trusts_caller(call, leg, domain)) {
                    next = "numw";
                } else {
                    next = "enter_pin";
                    expected = get_account_setting(owner, str("mb_pin"));
                }
            }
        }
    }
    set_state_directly(next);
}

void extcall_handler::ask_number() {
    ctrl_post_clear_dialog_timeout(dialog_id);
    set_call_state(call, str("connected"));
    digits = str();
    set_state_directly("numw");
}

// For a caller whose account is already known. The PIN has to be in expected before the state is
// set, because the keys that follow are compared with it.
void extcall_handler::ask_pin() {
    ctrl_post_clear_dialog_timeout(dialog_id);
    set_call_state(call, str("connected"));
    digits = str();
    expected = get_account_setting(serving, str("mb_pin"));
    set_state_directly("enter_pin");
}

void extcall_handler::dial_number(const str& dialled, const str& duration) {
    int internal = is_calling_card() ? find_account(domain, dialled) : 0;
    if (internal && str_equals_cstr(get_account_setting(serving, str("intern")), "true")) {
        call_log(domain, LOG_APP, 7, "Extcall: Dialling internal account %s", dialled);
        int32_t routed = call;
        // Cleared before the routing, so that the destructor does not write this dialogue's slots
        // into a call that another handler now owns.
        call = 0;
        route_call_to_destination(internal, get_account_dial_plan(internal), routed,
                                  normalize_phone_number(domain, dialled));
        return;
    }
    int plan = get_account_dial_plan(serving);
    if (plan) set_cell(cobjs, call, "dialplan", str_from_int(plan), true, false);
    number = dialled;
    limit = duration;
    if (start_call(dialled, 0, false)) return;
    // An unanswered caller can be refused in signalling; one already connected has to be told by a
    // prompt.
    if (!is_call_answered())
        hangup_call(call, 404, str("Not Found"));
    else
        enter_state("notallowed");
}

// True means the attempt is dealt with, not that a call was placed. Missing credit and a refusal
// are final and return true as well, which keeps on_failure from trying the next number; false
// leaves the next step to the caller of this method.
bool extcall_handler::start_call(const str& dialled, int start_after, bool cell) {
    int32_t placed = 0;
    int result =
        start_outbound_call(placed, call, leg, calling_account(), dialled, start_after, cell);
    switch (result) {
        case outbound_started:
            number = dialled;
            enter_state("noise");
            return true;
        case outbound_no_credit:
            enter_state("empty");
            return true;
        case outbound_handed_over:
            call = 0;
            return true;
        case outbound_refused:
            hangup_leg(call, leg, 403, str("Forbidden"));
            return true;
        default:
            return false;
    }
}

// --- Progress of the trunk leg ---

void extcall_handler::on_ringing(bool has_sdp) {
    cancel_request_timeout();
    // A late ringing report must not turn an answered or held call back to alerting.
    if (!is_one_of(get(cobjs, call, "state"), {"connected", "holding", "onhold", "alerting"}))
        set_call_state(call, str("alerting"));
    int32_t other = find_other_leg(call, leg);
    int trunk = other ? str_to_int(get(legs, other, "trunk")) : 0;
    // Without the SDP the state becomes ringing1 and the handler's own ringback is played instead
    // of the trunk's sound.
    if (has_sdp && trunk && str_equals_cstr(get(trunks, trunk, "ignore_18x_sdp"), "true")) {
        call_log(domain, LOG_TRUNK, 6, "Trunk %s: Ignoring the SDP due to the trunk setting",
                 get(trunks, trunk, "name"));
        has_sdp = false;
    }
    // ringing1 can still become ringing2 when SDP arrives with a later report. The way back is
    // closed, as the branch below accepts noise only.
    if (has_sdp && is_one_of(state, {"noise", "ringing1"})) {
        digits = str();
        enter_state("ringing2");
    } else if (str_equals_cstr(state, "noise")) {
        digits = str();
        enter_state("ringing1");
    }
}

bool extcall_handler::on_connected() {
    cancel_request_timeout();
    set_call_state(call, str("connected"));
    // Three zeros turn the limit into milliseconds: "90" becomes "90000". An empty, zero or
    // non-numeric limit sets no timer.
    if (str_is_number(limit) && str_to_int(limit) > 0)
        ctrl_post_set_dialog_timeout(dialog_id, limit + str("000"), str("hang-up"), str(), false);
    // A second report of the connection leaves the state and the keys collected for a redial
    // alone.
    if (!str_equals_cstr(state, "connected")) {
        digits = str();
        enter_state("connected");
    }
    return str_to_int(get(legs, leg, "ext")) != 0;
}

// Remedies are tried in order: another trunk for the same number, then the next alternative
// number, then the caller is told. A leg that can no longer be found ends the matter at once.
void extcall_handler::on_failure(int code, const str& reason, const str& failed_id) {
    int32_t failed = find_leg_by_dialog_id(failed_id);
    if (!failed) return;
    int32_t trunk_leg = failed;
    int trunk = str_to_int(get(legs, failed, "trunk"));
    // The failure can be reported on a leg without a trunk, such as the caller's; the trunk is
    // then taken from the other leg.
    if (!trunk) {
        trunk_leg = find_other_leg(call, leg);
        trunk = trunk_leg ? str_to_int(get(legs, trunk_leg, "trunk")) : 0;
    }
    if (trunk) {
        int prio = str_to_int(get(legs, trunk_leg, "prio"));
        bool cell = !str_is_empty(get(legs, trunk_leg, "cell_leg"));
        if (trunk_failover(trunk, code, get(legs, trunk_leg, "number")) &&
            start_call(number, prio, cell))
            return;
        if (!str_is_empty(alternatives)) {
            // The alternative becomes the current number before it is tried, so a failure of its
            // trunk later fails over for this number. "200 300" leaves number 200 and alternatives
            // "300".
            number = str_field(alternatives, 0, ' ');
            alternatives = str_rest(alternatives, 1, ' ');
            if (start_call(number, 0, false)) return;
        }
    }
    // A caller not yet connected gets the far side's code as it is. A connected one hears a tone,
    // busy for 486 and error for other codes.
    if (!str_equals_cstr(get(cobjs, call, "state"), "connected"))
        hangup_call(call, code, reason);
    else
        enter_state(code == 486 ? "busy" : "error");
}

void extcall_handler::on_hangup(int32_t gone, int32_t primary) {
    if (gone == primary) {
        hangup();
        return;
    }
    // When the far leg goes in another state, the caller stays in the dialogue; the steps below
    // are for a conversation that has ended.
    if (!str_equals_cstr(state, "connected")) return;
    int ext = str_to_int(get(legs, primary, "ext"));
    // Only a trunk caller with an account in ext, as pin_accepted writes it, stays on the line.
    // The busy and error states test the same two cells before they let a key begin the next
    // number.
    if (str_is_empty(get(legs, primary, "trunk")) || !ext) {
        hangup();
        return;
    }
    str code = get_domain_setting(domain, str("code_cm"));
    // A confirmed cell leg is passed to the star code handler with the domain's code as its text.
    // The call is cleared first, as in dial_number, so the new handler's slots stay its own.
    if (str_equals_cstr(get(legs, primary, "cell_leg"), "confirmed") && !str_is_empty(code)) {
        int32_t handed = call;
        call = 0;
        set_call_handler(handed, ext, str("starcode"), 0);
        new_call_request request;
        request.text = code;
        hand_call_to_handler(handed, request);
        return;
    }
    enter_state("busy");
}

void extcall_handler::on_audio_end() {
    if (!str_is_empty(prompts)) {
        play_next();
        return;
    }
    // Questions and refusals repeat themselves until a key or a timer changes the state.
    if (is_one_of(state, {"notallowed", "enter_extension", "enter_pin", "ap", "ac", "num",
                          "id_not_exist", "permission", "empty", "cb1"})) {
        // enter_state overwrites the member state, so it gets the table's own text. Each state
        // named above has a row, so the look-up cannot give null.
        enter_state(find_state(state)->state);
    } else if (str_equals_cstr(state, "numw")) {
        // numw gives way to num, which asks for the number again without the credit.
        enter_state("num");
    } else if (str_equals_cstr(state, "wrong_pin")) {
        enter_state("enter_pin");
    } else if (str_equals_cstr(state, "wap")) {
        enter_state("ap");
    } else if (str_equals_cstr(state, "wac")) {
        enter_state("ac");
    } else if (str_equals_cstr(state, "wait")) {
        // The PIN or customer id has been accepted by now, and number still holds what was dialled
        // before it was asked for.
        dial_number(number, str());
    } else if (str_equals_cstr(state, "disconnected")) {
        hangup();
    } else if (is_one_of(state, {"busy", "error"})) {
        if (str_equals_cstr(get(legs, leg, "cell_leg"), "confirmed")) {
            digits = str();
            enter_state("num");
        } else {
            hangup();
        }
    }
}

void extcall_handler::on_timeout(const str& name, const str& argument, int32_t timer_leg) {
    if (str_equals_cstr(name, "hang-up")) {
        call_log(domain, LOG_APP, 5, "Trunk: Disconnect timeout");
        on_hangup(timer_leg, leg);
        // on_hangup may have ended the call or handed it over, so both are tested before it is
        // touched again. A call still up hears the disconnected prompt, and the end of that prompt
        // hangs up.
        if (call && call_object_exists(call) &&
            str_ne_cstr(get(legs, leg, "state"), "terminated")) {
            disconnect_other_legs(call, leg, 486, str("Busy Here"));
            enter_state("disconnected");
        }
    } else if (str_equals_cstr(name, "send-input")) {
        // The pause timers carry "#" as their argument, so a pause acts just like the pound key.
        on_dtmf(argument);
    } else if (str_equals_cstr(name, "request-timeout")) {
        // Silence is treated as a 408 failure, so an unresponsive trunk gets the same failover as
        // one that refuses.
        on_failure(408, str("Request Timeout"), get(legs, timer_leg, "id"));
    } else if (str_equals_cstr(name, "max_call_duration")) {
        call_log(domain, LOG_APP, 5, "Hangup: Due to max duration");
        hangup();
    } else {
        call_log(domain, LOG_APP, 0, "Hangup reason: %s", name);
    }
}

bool extcall_handler::on_hold() {
    return str_equals_cstr(state, "connected");
}

// Tries the music of the served account, then that of the account in the leg's ext. A source owned
// by another domain is passed over, one without an owner suits every domain, and the domain's own
// music is the fallback.
str extcall_handler::get_moh_source(int32_t held, int for_domain) {
    int32_t held_call = str_to_int(get(legs, held, "ref"));
    int candidates[] = {str_to_int(get(cobjs, held_call, "iu")),
                        str_to_int(get(legs, held, "ext"))};
    for (int account : candidates) {
        if (!account || !is_extension(account)) continue;
        int32_t moh = str_to_int(get_account_setting(account, str("moh")));
        if (!moh || !row_exists(mohs, moh)) continue;
        str owner = get(mohs, moh, "domain");
        if (str_is_empty(owner) || str_to_int(owner) == for_domain)
            return format_moh_source(get(mohs, moh, "type"), get(mohs, moh, "file"));
    }
    // The leading colons reach the global function, which this member of the same name hides.
    return ::get_moh_source(for_domain);
}

// --- Keys ---

bool extcall_handler::count_wrong_pin() {
    // Counted before the comparison, so the call ends on wrong PIN number max_wrong_pins. The
    // failure is also recorded against the source address first, so the last one counts there too.
    // True means the call was hung up, and callers then enter no further state.
    wrong_pins++;
    dialin_wrong_pin(call, leg, domain, account_name);
    if (wrong_pins < max_wrong_pins) return false;
    dialin_pin_limit(call, leg, domain, account_name, wrong_pins);
    hangup();
    return true;
}

void extcall_handler::pin_accepted() {
    // Cleared before numw, or the digits of the PIN would become the start of the number to dial.
    digits = str();
    wrong_pins = 0;
    dialin_pin_accepted(leg);
    if (is_calling_card()) {
        if (str_equals_cstr(get_account_setting(serving, str("callback")), "true"))
            enter_state("cb1");
        else
            enter_state("numw");
        return;
    }
    // Marks the trunk leg as belonging to an account; on_connected, on_hangup and the busy state
    // read it to let the caller place further calls.
    set_cell(legs, leg, "ext", str_from_int(serving), true, false);
    enter_state("numw");
}

void extcall_handler::dial_digits() {
    if (str_is_empty(digits)) return;
    // A star before a longer text is dropped, a short one is kept as a speed-dial code: "*12345"
    // becomes "12345", "*1234" is looked up.
    if (str_data(digits)[0] == '*' && str_length(digits) > 5) digits = str_from(digits, 1);
    number = digits;
    account_name = get_account_user(serving);
    if (str_data(digits)[0] == '*') {
        // The account's own entry wins over the domain's, which has an empty user. A code found in
        // neither leaves digits empty and leads to the error state.
        int32_t row = find_row(adrbook, str("domain"), str_from_int(domain), str("speed"), digits,
                               str("user"), str_from_int(serving));
        if (!row)
            row = find_row(adrbook, str("domain"), str_from_int(domain), str("speed"), digits,
                           str("user"), str());
        digits = row ? get(adrbook, row, "number") : str();
    }
    if (str_is_empty(digits)) {
        enter_state("error");
        return;
    }
    // A copy, so that a change to the member digits on the way cannot alter the text being
    // dialled.
    str dialled = digits;
    dial_number(dialled, str());
}

// Frees the trunk leg for another call: the far leg is ended, the old hang-up timer goes and the
// segment columns are blanked so that nothing of the first call stays in them.
void extcall_handler::redial() {
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    ctrl_post_clear_dialog_timeout(dialog_id);
    for (const char* column : {"dw", "dr", "dt", "dh"})
        set_cell(cobjs, call, column, str(), true, false);
    set_cell(legs, leg, "cc", str(), true, false);
    set_call_segment(call, str("dw"));
    // Read before enter_state replaces the state. After a real conversation numw is used, which
    // can speak the credit again; a call that was still ringing goes straight to num.
    bool answered = str_equals_cstr(state, "connected");
    digits = str();
    enter_state(answered ? "numw" : "num");
}

void extcall_handler::call_back(const str& target) {
    int account = str_is_empty(account_name) ? 0 : find_account(domain, account_name);
    // The callback is due 10000 ms from now, which leaves this call time to end before the caller
    // is rung. An unnamed caller is passed as account 0.
    schedule_call(time_ms_now() + 10000, account, str("callback"), target, serving);
    hangup();
}

// on_dtmf calls this for digits only, so the "#" sent back to it from here cannot come round
// again.
void extcall_handler::autodial() {
    if (!is_calling_card()) return;
    str rule = autodial_state(digits, get_account_setting(serving, str("autodial")));
    if (str_equals_cstr(rule, "#"))
        on_dtmf(str("#"));
    else if (str_equals_cstr(rule, "T"))
        ctrl_post_set_dialog_timeout(dialog_id, str("5000"), str("send-input"), str("#"), false);
}

void extcall_handler::on_dtmf(const str& key) {
    if (str_length(key) != 1) {
        call_log(domain, LOG_APP, 0, "Received unknown DTMF %s", key);
        return;
    }
    char k = str_data(key)[0];
    bool digit = is_digit_key(k);
    // Only the first key stops the prompt; later keys find digits already filled and post nothing.
    if (stops_prompt_on_key(state) && str_is_empty(digits)) stop_prompt();
    // The buffer never grows past the longest text a state can match: a
    // number, an extension name, a PIN or a customer id.
    const int max_digits = 64;
    // Just digits are held back, because "#" and "*" must still be able to finish or clear a full
    // buffer.
    if (digit && str_length(digits) >= max_digits) return;

    if (str_equals_cstr(state, "notallowed") || str_equals_cstr(state, "id_not_exist")) {
        if (!digit) {
            if (str_equals_cstr(state, "id_not_exist")) digits = str();
            enter_state(str_equals_cstr(state, "notallowed") ? "notallowed" : "enter_extension");
            return;
        }
        // stops_prompt_on_key does not list these two states, so the prompt is stopped here. The
        // key is kept as the first digit of the extension.
        stop_prompt();
        digits = key;
        if (str_equals_cstr(state, "notallowed"))
            state = str("enter_extension");
        else
            enter_state("enter_extension");
        return;
    }
    if (str_equals_cstr(state, "enter_extension")) {
        if (digit) digits = digits + key;
        bool longer = false;
        int account = dialin_find_extension(domain, digits, longer);
        // An extension whose name begins a longer one is taken on "#" or
        // after a pause, so that both stay reachable.
        if (account && (!longer || k == '#')) {
            // A "#" still pending from an earlier pause would arrive in enter_pin, where it counts
            // as a wrong PIN.
            ctrl_post_clear_dialog_timeout(dialog_id);
            account_name = digits;
            digits = str();
            expected = get_account_setting(account, str("mb_pin"));
            enter_state("enter_pin");
        } else if (account) {
            // With extensions 20 and 201, "20" waits here. A pause sends "#" and selects 20, while
            // a further 1 selects 201 at once.
            ctrl_post_set_dialog_timeout(dialog_id, str("5000"), str("send-input"), str("#"),
                                         false);
        } else if (!digit) {
            digits = str();
            enter_state("enter_extension");
        }
        return;
    }
    if (is_one_of(state, {"enter_pin", "wrong_pin"})) {
        if (k == '#') {
            // The right PIN is accepted at its last digit, so "#" can only end a wrong or short
            // one and counts as a failure. "*" starts over without counting.
            digits = str();
            if (!count_wrong_pin()) enter_state("wrong_pin");
        } else if (k == '*') {
            digits = str();
            enter_state("enter_pin");
        } else if (!digit) {
            enter_state("enter_pin");
        } else {
            digits = digits + key;
            // Nothing is judged before the full length: for "1234" the fourth digit decides. An
            // account without a PIN has length 0, so each digit counts as a wrong PIN.
            if (str_length(digits) < str_length(expected)) return;
            if (pin_matches(digits, expected)) {
                pin_accepted();
                return;
            }
            digits = str();
            if (!count_wrong_pin()) enter_state("wrong_pin");
        }
        return;
    }
    if (is_one_of(state, {"ap", "wap"})) {
        if (k == '#') {
            digits = str();
            if (!count_wrong_pin()) enter_state("wap");
        } else if (k == '*') {
            digits = str();
            enter_state("ap");
        } else if (digit) {
            // Typing after a wrong PIN returns to ap by plain assignment, so no prompt plays over
            // the digits.
            state = str("ap");
            digits = digits + key;
            if (str_length(digits) < str_length(expected)) return;
            if (pin_matches(digits, expected)) {
                // This PIN releases a call already dialled, so the path goes to wait and the
                // stored number rather than through pin_accepted and a new question.
                digits = str();
                wrong_pins = 0;
                enter_state("wait");
                return;
            }
            digits = str();
            if (!count_wrong_pin()) enter_state("wap");
        }
        return;
    }
    if (is_one_of(state, {"ac", "wac"})) {
        str mode = get_domain_setting(domain, str("cmcmode"));
        if (digit) {
            state = str("ac");
            digits = digits + key;
            // With a numeric mode of 4 the fourth digit completes the id without "#". The id is
            // stored before wait, since the number is dialled when that state's sound ends.
            if (str_is_number(mode) && str_length(digits) == str_to_int(mode)) {
                set_cell(cobjs, call, "cmc", digits, true, false);
                enter_state("wait");
            }
        } else if (k == '#') {
            if (is_valid_customer_id(serving, digits)) {
                set_cell(cobjs, call, "cmc", digits, true, false);
                enter_state("wait");
            } else {
                digits = str();
                enter_state("wac");
            }
        } else if (k == '*') {
            digits = str();
            enter_state("ac");
        }
        return;
    }
    if (is_one_of(state, {"numw", "num"})) {
        if (digit) {
            digits = digits + key;
            autodial();
        } else if (k == '#') {
            // Cleared first, or the "#" of a running pause timer could dial a second time.
            ctrl_post_clear_dialog_timeout(dialog_id);
            dial_digits();
        } else {
            ctrl_post_clear_dialog_timeout(dialog_id);
            // As the first key, a star opens a speed-dial code; after other digits it clears the
            // input and asks again.
            if (str_is_empty(digits)) {
                digits = key;
            } else {
                digits = str();
                enter_state("num");
            }
        }
        return;
    }
    if (is_one_of(state, {"busy", "error"})) {
        if (!str_is_empty(get(legs, leg, "trunk")) && str_to_int(get(legs, leg, "ext"))) {
            // The key that breaks off the tone already counts as the first one of the next number.
            digits = key;
            enter_state("num");
        }
        return;
    }
    if (str_equals_cstr(state, "cb1")) {
        if (k == '1') {
            call_back(caller_number(call));
        } else if (k == '2') {
            digits = str();
            enter_state("cb2");
        }
        return;
    }
    if (str_equals_cstr(state, "cb2")) {
        if (digit) {
            digits = digits + key;
        } else if (k == '#') {
            // "#" without digits is ignored, so no callback is scheduled to an empty number.
            if (!str_is_empty(digits)) call_back(digits);
        } else if (k == '*') {
            digits = str();
            enter_state("cb2");
        }
        return;
    }
    if (is_one_of(state, {"connected", "ringing1", "ringing2"})) {
        // During a call the last keys slide through a window as long as the PIN: with "1234", the
        // keys 9 1 2 3 4 leave "1234" and start a redial. An empty expected text shrinks the
        // window to nothing, so keys then have no effect.
        digits = digits + key;
        if (str_length(digits) > str_length(expected))
            digits = str_right(digits, str_length(expected));
        if (pin_matches(digits, expected)) redial();
    }
}
