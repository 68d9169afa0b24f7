// The calls the exchange places itself: creation, the first party rung,
// its answer, keys, time-out and failure, the hand-overs to the services
// that take the call on, and the click-to-dial entries.
#include "services/caller_handler.h"

#include <climits>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/languages.h"
#include "base/format.h"
#include "base/log.h"
#include "base/timezone.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/dialplan/dialplan.h"
#include "calls/feature_events.h"
#include "calls/outbound/outbound_call.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_dialog.h"
#include "names/call_ids.h"
#include "services/attendant_handler.h"
#include "services/attendant_routing.h"
#include "services/conference_handler.h"
#include "services/extcall_setup.h"
#include "services/mailbox_handler.h"
#include "services/spoken_prompts.h"
#include "services/starcode_handler.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Rings a first party in the name of an account and, once it answers, plays a prompt or sends the
// call on. create makes the call object, a start method sets the kind of call, and place_call
// starts the legs. Later events come in through the two tables at the end and rebuild the handler
// from the object's slots, whose names stand here in loading order. The kind word then decides
// what an answer or a key does. When another service takes over, the handler lets go of the object
// so that its destructor leaves the slots alone.
const char* const slot_names[7] = {"is", "i1", "i2", "i3", "i4", "i5", "i6"};
// Every dial-plan entry lies above it, so a new call may use them all.
const int lowest_preference = INT_MIN;

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

str tone(str (*name)()) {
    return name ? name() : str();
}

// The leg of the call object whose dialog id is the CallID; 0 for none.
int32_t call_leg(int32_t call, const str& call_id) {
    if (str_is_empty(call_id)) return 0;
    int32_t leg = find_leg_by_dialog_id(call_id);
    // A dialog id can name a leg of a different call object. The ref column ties the leg to this
    // one; for a foreign leg the result is 0 and the event methods return without acting.
    return leg && str_to_int(get(legs, leg, "ref")) == call ? leg : 0;
}

// The local hour and minute of now in the account's time zone.
local_time local_now(int account) {
    return get_localtime3(uint32_t(time_ms_now() / 1000), get_account_timezone(account));
}

}  // namespace

caller_hook_table caller_hooks;

caller_handler::caller_handler(int32_t call, int32_t leg_id) : cobj(call), leg(leg_id) {
    // Event functions pass 0 and so work on the leg stored in the object, which on_connected sets
    // at the answer. Before that there may be none, and callid stays empty.
    if (!leg) leg = str_to_int(get(cobjs, cobj, "leg"));
    if (leg) callid = get(legs, leg, "id");
    // The texts are kept as loaded so that the destructor can tell which slots have changed.
    for (int i = 0; i < 7; i++)
        loaded[i] = get(cobjs, cobj, slot_names[i]);
    kind = loaded[0];
    account = str_to_int(loaded[1]);
    seconds = str_to_int(loaded[2]);
    second_party = loaded[3];
    first_party = loaded[4];
    number = str_to_int(loaded[5]);
}

caller_handler::~caller_handler() {
    // Does nothing after a hand-over, which zeroes cobj, or when the row is gone by the time the
    // handler is destroyed.
    if (!cobj || !row_exists(cobjs, cobj)) return;
    // The order must match slot_names and the constructor: kind in "is", then account, seconds,
    // second party, first party and number in "i1" to "i5".
    const str values[6] = {kind,         str_from_int(account), str_from_int(seconds),
                           second_party, first_party,           str_from_int(number)};
    bool wrote = false;
    for (int i = 0; i < 6; i++) {
        if (str_equals(values[i], loaded[i])) continue;
        set_cell(cobjs, cobj, slot_names[i], values[i], false, true);
        wrote = true;
    }
    // One write for the whole row after the changed cells are set, and none when nothing changed.
    if (wrote) write_row(cobjs, cobj, true);
}

caller_handler caller_handler::create(int account, const str& from, const str& to) {
    int domain = get_account_domain(account);
    int32_t call = new_row(cobjs, false);
    set_cell(cobjs, call, "id", make_call_id(), false, false);
    set_cell(cobjs, call, "i1", str_from_int(account), false, false);
    set_cell(cobjs, call, "domain", str_from_int(domain), false, false);
    // An account that is not an extension has its prompts spoken in the language of the domain.
    str lang = is_extension(account) ? get_account_audio_language(account, domain)
                                     : get_domain_audio_language(domain);
    set_cell(cobjs, call, "lang", lang, false, false);
    set_cell(cobjs, call, "from", from, false, false);
    set_cell(cobjs, call, "to", to, true, false);
    set_call_handler(call, 0, str("caller"), 0);
    set_call_state(call, str("idle"));
    // Built last, because the constructor reads the account back from the "i1" slot filled above.
    return caller_handler(call, 0);
}

str caller_handler::get_id() const {
    return get(cobjs, cobj, "id");
}

int caller_handler::get_domain() const {
    return str_to_int(get(cobjs, cobj, "domain"));
}

bool caller_handler::start(const char* word, const str& destination, const str& user,
                           int time, bool intercom) {
    // The members are set before place_call, which reads the kind and the first party from them.
    // On failure the call object is hung up here, so callers of the start methods have nothing to
    // clean up.
    kind = str(word);
    second_party = destination;
    first_party = user;
    seconds = time;
    if (place_call(intercom)) return true;
    if (is(kind, "c2d") || is(kind, "c2d2"))
        call_log(get_domain(), LOG_APP, 5, "%s: create call failed", str(word));
    hangup_busy();
    return false;
}

bool caller_handler::start_c2d(const str& destination, const str& user, int time) {
    return start("c2d", destination, user, time, false);
}

// Rings with the intercom tone and, unlike "c2d", goes on to the destination as soon as the first
// party answers, without waiting for key 1.
bool caller_handler::start_c2d2(const str& destination, const str& user, int time) {
    return start("c2d2", destination, user, time, true);
}

bool caller_handler::start_camp_call(const str& called, int time) {
    // Passes second_party back in, so the slot keeps the value it had; this kind has no second
    // party of its own.
    return start("camp", second_party, called, time, false);
}

bool caller_handler::start_mwi_call(const str& called, int time) {
    return start("mwi", second_party, called, time, false);
}

bool caller_handler::start_c2c(const str& called, const str& second_number, int time) {
    return start("c2c", second_number, called, time, false);
}

bool caller_handler::start_conf_join_call(const str& called, const str& user, int schedule,
                                          int time) {
    // The number slot has a meaning for each kind: here the schedule that join_conference passes
    // on, for the callback kinds the serving account.
    number = schedule;
    // The called number becomes the first party and the user the second, so join_conference later
    // reports the called number.
    return start("jc", user, called, time, false);
}

bool caller_handler::start_wakeup_call(const str& called, const str& user, int time) {
    return start("wakeup", user, called, time, false);
}

bool caller_handler::start_callback_call(const str& called, const str& id, int serving,
                                         int time) {
    number = serving;
    return start("cb", id, called, time, false);
}

bool caller_handler::start_cell_callback_call(const str& called, const str& id, int serving,
                                              int time) {
    number = serving;
    return start("ccb", id, called, time, false);
}

bool caller_handler::place_call(bool intercom) {
    int domain = get_account_domain(account);
    // Yields 0 when the first party is no account of the domain, such as an outside number; the
    // call then leaves through the account's dial plan.
    int target = find_account(domain, first_party);
    set_cell(cobjs, cobj, "dialplan", str_from_int(get_account_dial_plan(account)), true, false);
    int32_t made = 0;
    if (target && is_extension(target)) {
        str cell, picture;
        // The cell-phone choice and the picture are settings of the account that places the call,
        // not of the extension being rung.
        if (is_extension(account)) {
            cell = get_account_setting(account, str("cell_c2d"));
            picture = expand_pre_placeholders(get_account_setting(account, str("picture")));
        }
        bool with_cell = is(cell, "true");
        row_id_set phones = get_valid_registrations(resolve_hot_desk_account(target), str());
        // An extension without a registered phone can still be reached if the cell phone is to
        // ring along.
        if (phones.empty() && !with_cell) return false;
        if (!can_take_call(target, true, false)) return false;
        bool camp = is(kind, "camp");
        // The phone that rings must show the other side. Click-to-dial from 40 to 55 stores 40 as
        // "from" and 55 as "to" but rings 40 first, so the two are swapped and 40 sees 55 calling.
        // For "camp" they are used as stored.
        str from = get(cobjs, cobj, camp ? "from" : "to");
        str to = get(cobjs, cobj, camp ? "to" : "from");
        from = apply_adrbook_caller_name(domain, target, from);
        to = apply_adrbook_caller_name(domain, target, to);
        str ring = tone(intercom ? attendant_routing_hooks.intercom_ringtone
                                 : attendant_routing_hooks.internal_ringtone);
        row_id_set rung;
        ring_registrations(rung, phones, cobj, 0, from, to, target, false, ring, picture);
        for (int32_t r : rung)
            set_cell(legs, r, "inbound", str("true"), true, false);
        if (with_cell) {
            int32_t row = 0;
            // Takes the row with the lowest id, so the choice does not depend on the order in
            // which select_rows returns the rows.
            for (int32_t c : select_rows(cells, str("user"), str_from_int(account)))
                if (!row || c < row) row = c;
            if (!row) return false;
            if (start_outbound_call(made, cobj, 0, account, get(cells, row, "number"),
                                    lowest_preference, true) != outbound_started)
                return false;
            // The outbound leg gets the account as its extension, which report_missed_wakeup reads
            // to learn whose call went unanswered.
            if (made) set_cell(legs, made, "ext", str_from_int(account), true, false);
        }
    } else if (start_outbound_call(made, cobj, 0, account, first_party, lowest_preference,
                                   false) != outbound_started) {
        return false;
    }
    set_call_segment(cobj, str("dr"));
    return true;
}

str caller_handler::answer_prompts() {
    if (is(kind, "camp"))
        return str("$a/aa_extension.wav ") + say_digits(get_account_user(account)) +
               str(" $a/aa_now_available.wav space50");
    if (is(kind, "mwi")) return str("$a/mb_your_mailbox.wav space50");
    if (is(kind, "c2d"))
        return str("$a/aa_clickdial.wav ") + say_phone_number(first_party) +
               str(" $a/bi_press_1.wav space50");
    if (is(kind, "c2c") || is(kind, "jc"))
        return str("$a/co_welcome_conference.wav $a/co_join.wav space50");
    // Silence only. When it ends, on_audio_end connects the callback, so the party need not press
    // a key.
    if (is(kind, "cb")) return str("space20");
    if (is(kind, "wakeup")) {
        // The time is spoken for the account's time zone, not for that of the machine.
        local_time now = local_now(account);
        str clock = str_format("%d:%d", now.hour, now.minute);
        return str("$a/wk_call.wav space10 $a/wk_curr_time.wav ") +
               say_time(clock, get(cobjs, cobj, "lang")) + str(" space10 $a/wk_snooze.wav ") +
               say_press_key(1) + str(" space50");
    }
    // The kinds "c2d2" and "ccb" do not get this far, since on_connected routes them on before it
    // asks for prompts.
    return str();
}

void caller_handler::route_second_party(const str& destination) {
    // The second leg goes out in the name of the account: its domain normalizes the number and its
    // dial plan carries the call, whoever answered first.
    int domain = get_account_domain(account);
    route_call_to_destination(account, get_account_dial_plan(account), cobj,
                              normalize_phone_number(domain, destination));
}

void caller_handler::hangup_busy() {
    hangup_call(cobj, 486, str("Busy Here"));
}

// With cobj zero the destructor writes nothing. A method that still needs the call object
// afterwards must copy its id to a local first.
void caller_handler::hand_over() {
    cobj = 0;  // the service the call went to owns the slots now
}

void caller_handler::on_connected(const str& leg_call_id) {
    int32_t answered = call_leg(cobj, leg_call_id);
    // An answer for a leg that is not part of this call is ignored.
    if (!answered) return;
    leg = answered;
    callid = leg_call_id;
    set_cell(cobjs, cobj, "leg", str_from_int(leg), true, false);
    // Marked terminated, so that their ends do not hang up the call.
    for (int32_t other : select_rows(legs, str("ref"), str_from_int(cobj)))
        if (other != leg && !is(get(legs, other, "state"), "terminated"))
            hangup_leg(cobj, other, 1487, str("Request Terminated"));
    // Appending three zeros turns seconds into milliseconds: 20 becomes "20000". The wait for a
    // key is limited by this timer, which on_dtmf clears.
    ctrl_post_set_dialog_timeout(callid, str_from_int(seconds) + str("000"), kind, str(), false);
    if (is(kind, "c2d2")) {
        set_call_state(cobj, str("idle"));
        route_second_party(second_party);
        return;
    }
    if (is(kind, "ccb")) {
        str destination = get_account_setting(account, str("cell_callback_dest"));
        // A destination set for the account is dialled at once. Without one the party gets the
        // star-code menu, started with the domain's "code_cm".
        if (!str_is_empty(destination)) {
            set_call_state(cobj, str("idle"));
            route_second_party(destination);
            return;
        }
        int32_t call = cobj;
        str code = get(domains, get_account_domain(account), "code_cm");
        // The order matters: the object gets its new type, this handler lets go of the slots, and
        // only then is the menu built on the same object.
        set_call_handler(call, account, str("starcode"), 0);
        hand_over();
        starcode_handler menu(call);
        menu.on_new_call(code, true);
        return;
    }
    set_call_state(cobj, str("connected"));
    set_call_segment(cobj, str("dw"));
    ctrl_post_set_dialog_state(leg, callid, answer_prompts(), true, is(kind, "cb"), false, str(),
                               200, str("Ok"), str(), false);
}

void caller_handler::on_failure(int code, const str& leg_call_id) {
    int32_t failed = call_leg(cobj, leg_call_id);
    if (!failed) return;
    int trunk = str_to_int(get(legs, failed, "trunk"));
    str dialled = get(legs, failed, "number");
    // A retry may use only dial-plan entries above the preference of the leg that failed. If that
    // was 10, entries up to 10 are skipped, so repeated failures move up the plan until it is
    // exhausted. The cell-phone mark is carried over to the new leg.
    if (trunk && trunk_failover(trunk, code, dialled)) {
        int32_t retry = 0;
        bool cell = !str_is_empty(get(legs, failed, "cell_leg"));
        if (start_outbound_call(retry, cobj, 0, account, dialled,
                                str_to_int(get(legs, failed, "prio")), cell) == outbound_started)
            return;
    }
    // The failed leg still counts here, so more than one means that another phone is ringing or
    // has answered, and the call goes on.
    if (count(legs, str("ref"), str_from_int(cobj)) > 1) return;
    call_log(get_domain(), LOG_APP, 6,
             "Caller: Called party rejected or did not press any DTMF after connecting");
    // Only the last leg to fail gets here, so one wake-up call does not send a report for each
    // phone. The report reads the leg's row and therefore comes before the hang-up.
    if (is(kind, "wakeup")) report_missed_wakeup(cobj, failed, str("error"));
    hangup_busy();
}

void caller_handler::on_audio_end() {
    // Only "cb" reports the end of its two seconds of silence.
    if (is(kind, "cb")) connect_callback();
}

void caller_handler::connect_callback() {
    int32_t call = cobj;
    // The handler runs for the serving account kept in the number slot, while "i1" changes from
    // the account's id to its user, which the next service finds there. Reached from the end of
    // the silence as well as from a key.
    set_call_handler(call, number, str("extcall"), 0);
    set_cell(cobjs, call, "i1", get_account_user(account), true, false);
    hand_over();
    extcall_ask_number(call);
}

void caller_handler::on_dtmf(const str& digits) {
    // An empty or longer text is logged and dropped, and the timer keeps running.
    if (str_length(digits) != 1) {
        call_log(get_domain(), LOG_APP, 0, "Caller: Received unknown DTMF %s", digits);
        return;
    }
    // Cleared before the key is acted on; otherwise it could still fire after another service has
    // taken the call.
    ctrl_post_clear_dialog_timeout(callid);
    on_key(str_char_at(digits, 0));
}

void caller_handler::on_key(char key) {
    int32_t call = cobj;
    // A callback takes any key as consent. The other kinds act on 1, "camp" also on 2 to hang up,
    // and a key without a branch does nothing.
    if (is(kind, "cb")) {
        connect_callback();
    } else if (is(kind, "camp") && key == '1') {
        // As in the other hand-overs, the new type is set and the slots released before the next
        // handler is built on the object.
        set_call_handler(call, 0, str("attendant"), 0);
        str target = get_account_user(account);
        hand_over();
        attendant_handler attendant(call, 0);
        attendant.start(target, false);
    } else if (is(kind, "camp") && key == '2') {
        hangup_busy();
    } else if (is(kind, "mwi") && key == '1') {
        set_call_handler(call, account, str("mailbox"), 0);
        set_diversion(call, account, str("follow-me"));
        hand_over();
        mailbox_handler mailbox(call, 0);
        mailbox.on_new_call(true, 0);
    } else if (is(kind, "c2d") && key == '1') {
        set_call_state(call, str("idle"));
        route_second_party(second_party);
        hand_over();
    } else if (is(kind, "c2c") && key == '1') {
        route_second_party(second_party);
        hand_over();
    } else if (is(kind, "jc") && key == '1') {
        join_conference();
    } else if (is(kind, "wakeup") && key == '1') {
        local_time now = local_now(account);
        // The new time replaces the account's wake-up setting, so the snooze is a later wake-up
        // call and this one can end.
        set_account_setting(account, str("wakeup"), snooze_time(now.hour, now.minute));
        hangup_busy();
    }
}

void caller_handler::join_conference() {
    int32_t call = cobj;
    set_call_handler(call, account, str("conference"), 0);
    hand_over();
    // first_party and number are members of this handler, so they remain usable after the
    // hand-over has zeroed cobj.
    conference_join_scheduled(call, account, first_party, number);
}

void caller_handler::on_timeout(const str&, const str&, int32_t timeout_leg) {
    call_log(get_domain(), LOG_APP, 6, "Caller: No answer from called party, hanging up");
    // Without a leg there is no extension to report, so the call is only hung up.
    if (timeout_leg && is(kind, "wakeup")) report_missed_wakeup(cobj, timeout_leg, str("timeout"));
    hangup_busy();
}

bool caller_handler::on_hold() {
    return false;
}

// Voicemail's cell-phone delivery builds the call object itself and hands
// it here: the account, the cell number and its ring time.
void caller_handler::on_new_call(const new_call_request& request) {
    // Accepts just the voicemail entry with an account; any other request is refused with 503.
    if (request.entry != new_call_entry::mwi || !request.account) {
        call_log(get_domain(), LOG_APP, 3, "Port %d: No %s handler, call refused", cobj,
                 get(cobjs, cobj, "type"));
        hangup_call(cobj, 503, str("Service Unavailable"));
        return;
    }
    account = request.account;
    // A language already chosen by whoever built the object is kept.
    if (str_is_empty(get(cobjs, cobj, "lang")))
        set_cell(cobjs, cobj, "lang",
                 get_account_audio_language(account, get_account_domain(account)), true, false);
    // The result can be ignored, because start hangs up the call itself when it fails.
    start_mwi_call(request.text, request.number);
}

str snooze_time(int hour, int minute) {
    // Adds five minutes and wraps at the hour and at midnight: 23:57 gives minute 62, then 2, and
    // hour 24 becomes 0, so the result is "0:2", without padding. 10:54 stays within the hour as
    // "10:59".
    minute += 5;
    if (minute > 59) {
        minute -= 60;
        hour = hour + 1 == 24 ? 0 : hour + 1;
    }
    return str_format("%d:%d", hour, minute);
}

void report_missed_wakeup(int32_t, int32_t leg, const str& reason) {
    // The extension comes from the leg, not from the call object; a leg without one ends the
    // report here.
    int account = str_to_int(get(legs, leg, "ext"));
    if (!account || !get_extension_id(account)) return;
    int domain = get_account_domain(account);
    str url = get(domains, domain, "acturl_missedwakeup");
    // The action URL and the e-mail are independent: a missing URL or hook skips only that notice,
    // and the mail is still tried.
    if (!str_is_empty(url) && call_segment_hooks.fire_action_url)
        call_segment_hooks.fire_action_url(domain, url, get_account_user(account),
                                           action_url_variables());
    str mail = get_account_setting(account, str("wakeup_fail_email"));
    if (str_is_empty(mail) || !caller_hooks.send_text_email) return;
    caller_hooks.send_text_email(
        mail,
        str_format("Wakeup service: %s did not answer the wakeup call.",
                   get_account_address(account)),
        str_format("Reason %s\n. Please send someone to the guest room and wake them up!",
                   reason));
}

str start_click_to_dial(int account, const str& source, const str& destination) {
    int domain = get_account_domain(account);
    caller_handler h = caller_handler::create(account, make_domain_sip_uri(domain, source),
                                              make_domain_sip_uri(domain, destination));
    // The source is rung first and the destination is dialled after key 1. Returns the call
    // object's id, or empty when the first party could not be rung within this call.
    return h.start_c2d(destination, source, 20) ? h.get_id() : str();
}

str start_click_to_dial2(int account, const str& source, const str& destination) {
    int domain = get_account_domain(account);
    caller_handler h = caller_handler::create(account, make_domain_sip_uri(domain, source),
                                              make_domain_sip_uri(domain, destination));
    // Same order of parties as start_click_to_dial, but the answer alone connects the destination.
    return h.start_c2d2(destination, source, 20) ? h.get_id() : str();
}

namespace {

bool on_connected(int32_t call, const dialog_response& r) {
    caller_handler h(call, 0);
    h.on_connected(r.call_id);
    return true;
}

void on_failure(int32_t call, const dialog_response& r) {
    caller_handler h(call, 0);
    h.on_failure(r.code, r.call_id);
}

void on_new_call(int32_t call, const new_call_request& request) {
    caller_handler h(call, 0);
    h.on_new_call(request);
}

void on_audio_end(int32_t call) {
    caller_handler h(call, 0);
    h.on_audio_end();
}

void on_dtmf(int32_t call, int32_t, const str& key) {
    caller_handler h(call, 0);
    h.on_dtmf(key);
}

void on_timeout(int32_t call, int32_t leg, const str& arg1, const str& arg2) {
    caller_handler h(call, 0);
    h.on_timeout(arg1, arg2, leg);
}

bool on_hold(int32_t call) {
    caller_handler h(call, 0);
    return h.on_hold();
}

}  // namespace

// No ringing or hang-up method: call control sets a ringing leg "alerting"
// and ends the whole call when any leg hangs up.
const call_handler_methods caller_call_methods = {
    nullptr, on_connected, on_failure, nullptr, on_new_call,
};

// By position the three empty entries are the audio end of a leg, the key of a leg and the
// music-on-hold source, all of which the attendant's table fills.
const call_event_methods caller_event_methods = {
    on_audio_end, nullptr, on_dtmf, nullptr, on_timeout, on_hold, nullptr,
};
