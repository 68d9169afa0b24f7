// The attendant's call progress: responses on the legs it placed, the
// called party's screening menu, named timers, hold and hang-up.
#include "services/attendant_progress.h"

#include "accounts/account_kinds.h"
#include "accounts/account_lookup.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/dialog_events.h"
#include "calls/feature_events.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/attendant_handler.h"
#include "services/attendant_offers.h"
#include "services/attendant_redirect.h"
#include "services/attendant_shared.h"
#include "services/mailbox_timeouts.h"
#include "services/spoken_prompts.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Empty braces leave trunk_failover null until it is assigned, so on_failure tests the pointer
// before it tries a trunk again.
attendant_progress_hook_table attendant_progress_hooks = {};

namespace {

// Paired with code 486 wherever this file hangs up; terminated_reason goes with 1487 in the same
// way.
const str busy_reason("Busy Here");
const str terminated_reason("Request Terminated");

bool state_is(const str& state, const char* word) {
    return str_equals_cstr(state, word);
}

// The states in which on_leg_dtmf reads a key as a menu choice; it tests them before the number
// entry and connected states.
bool is_screening_state(const str& state) {
    return state_is(state, "ask3") || state_is(state, "ask4") || state_is(state, "ringing");
}

// The first blank-separated word of a text; empty when there is none.
str first_word(const str& text) {
    str_list words = split_to_list(text, ' ');
    return words.empty() ? str() : words.front();
}

// The user part of the URI of a name-addr or URI text.
str address_user(const str& text) {
    if (str_is_empty(text)) return str();
    sip_address address(text);
    return uri_user(sip_address_uri(address));
}

// The leg of this call with the dialog id; 0 when there is none (or it
// belongs to another call).
int32_t find_call_leg(int32_t call, const str& dialog_id) {
    // The dialog lookup covers legs of other calls too. The ref check matters after
    // start_cell_phone_menu, which rewrites ref: later events of a moved leg must not act on the
    // call it left.
    int32_t leg = find_leg_by_dialog_id(dialog_id);
    if (!leg || str_to_int(get(legs, leg, "ref")) != call) return 0;
    return leg;
}

bool is_trunk_leg(int32_t leg) {
    return str_to_int(get(legs, leg, "trunk")) != 0;
}

// The destination the mailbox's key 0 reaches for the account: its own
// `mailbox_escape` ("-": none), else the domain's.
str get_mailbox_escape(int domain, int account) {
    // With a domain value of 700, an account value of "-" gives none, an empty one gives 700, and
    // 705 gives 705.
    str own = get_account_setting(account, str("mailbox_escape"));
    if (str_equals_cstr(own, "-")) return str();
    if (!str_is_empty(own)) return own;
    return get(domains, domain, "mailbox_escape");
}

}  // namespace

bool leg_reaches_own_registration(int32_t leg) {
    if (!leg_exists(leg) || is_trunk_leg(leg)) return false;
    str registration = get(legs, leg, "reg");
    int account = str_to_int(get(legs, leg, "ext"));
    if (str_is_empty(registration) || !account) return false;
    // Registrations of both accounts count. If account 12 resolves to 15, a matching row whose
    // tuser is 12 or 15 passes and one with 20 does not. A row without an owner is skipped.
    int ring_account = resolve_hot_desk_account(account);
    for (int32_t row : select_rows(registrations, str("callid"), registration)) {
        int owner = str_to_int(get(registrations, row, "tuser"));
        if (owner && (owner == account || owner == ring_account)) return true;
    }
    return false;
}

// Copies the call row first and re-points the leg only once the new row exists, so a failed
// allocation leaves the leg where it was. Afterwards the leg's ref names the new object and
// lookups by the old call no longer find it.
void start_cell_phone_menu(int domain, int32_t call, int32_t leg) {
    if (!call_object_exists(call) || !leg_exists(leg)) return;
    cell_map copied;
    get_row(cobjs, call, copied);
    int32_t moved = new_row(cobjs, false);
    if (!moved) return;
    set_row(cobjs, moved, copied);
    set_cell(legs, leg, "ref", str_from_int(moved), true, false);
    set_cell(cobjs, moved, "leg", str_from_int(leg), true, true);
    str code = get(domains, domain, "code_cm");
    // The move is already done here, so a domain without a code still gets the leg separated; just
    // the star-code run is left out.
    if (str_is_empty(code)) return;
    int account = str_to_int(get(legs, leg, "ext"));
    // The request carries nothing but the code text and a flag, so the account and the handler
    // name have to be on the call object before it is handed over.
    set_call_handler(moved, account, str("starcode"), 0);
    new_call_request request;
    request.text = code;
    request.flag = true;
    hand_call_to_handler(moved, request);
}

// The leading :: is required: inside the class the plain name finds this one-argument member and
// hides the free function.
void attendant_handler::start_cell_phone_menu(int32_t moving) {
    ::start_cell_phone_menu(domain, call, moving);
}

// Answers with 200 and the blank-separated prompt list. The result is true in every case, and the
// callers in this file ignore it.
bool attendant_handler::answer_leg(int32_t answering, const str& prompt_list) {
    ctrl_post_set_dialog_state(answering, get(legs, answering, "id"), prompt_list, false, true,
                               false, str(), 200, str("Ok"), str(), false);
    return true;
}

// The list depends on the current state, so a caller that changes state must do so first when the
// two states differ in prompts. ask3 and ask4 give the same list, which is why on_connected may
// answer the leg before it enters ask4.
str attendant_handler::get_screening_prompts() {
    if (state_is(state, "ring_regirect")) return str("$a/aa_redirect_dest.wav");
    if (state_is(state, "callback_added")) return str("$a/aa_callback_added.wav");
    str list;
    // Skipping empty items keeps stray blanks out of the list, for instance when no name was
    // recorded.
    auto add = [&list](const str& item) {
        if (str_is_empty(item)) return;
        if (!str_is_empty(list)) str_append_char(list, ' ');
        str_append(list, item);
    };
    str from = get(cobjs, call, "from");
    if (state_is(state, "ask3") || state_is(state, "ask4")) {
        add(str("$a/aa_incoming_anonymous.wav"));
        add(recorded_name);
        add(str("$a/aa_trying_to_reach.wav"));
    } else if (state_is(state, "ringing")) {
        add(say_phone_number(address_user(from)));
        add(str("$a/aa_trying_to_reach.wav"));
    }
    add(str("$a/aa_connect_call.wav"));
    add(str("$a/aa_reject_call.wav"));
    // This test and the escape test below match the ones on_leg_dtmf applies to keys 3 and 0.
    // Change them together, or the menu offers a key that does nothing.
    if (has_voice_mailbox(target)) add(str("$a/aa_voicemail_call.wav"));
    add(str("$a/aa_redirect_call.wav"));
    add(str("$a/aa_park_call.wav"));
    sip_address caller(from);
    if (!is_anonymous_caller(caller)) add(str("$a/aa_add_callback.wav"));
    if (!str_is_empty(get_mailbox_escape(domain, target))) add(str("$a/aa_send_operator.wav"));
    add(str("space50"));
    return list;
}

// Feeds a made-up response into the normal response path, so a key press is treated like an answer
// from the network. The internal mark matters because on_connected would otherwise put its
// screening questions again.
void attendant_handler::answer_internally(int32_t answering, int code) {
    static const str explanation("Internally Generated");
    dialog_response r;
    r.call_id = get(legs, answering, "id");
    r.code = code;
    r.explanation = explanation;
    r.has_sdp = false;
    r.internally_generated = true;
    handle_dialog_response(r);
}

// Clearing the name makes a second call harmless, so each path that ends the screening can call
// this without checking.
void attendant_handler::delete_recorded_name() {
    if (!str_is_empty(recorded_name)) ctrl_post_delete_file(recorded_name, false);
    recorded_name = str();
}

// An unset, zero or negative hangup value arms nothing. When the timer fires, on_timeout ends the
// call unless it is connected by then.
void attendant_handler::arm_hangup_timer() {
    if (!attendant) return;
    int seconds = str_to_int(get(attendants, attendant, "hangup"));
    if (seconds <= 0) return;
    set_timer(seconds, str(timer_timeout));
}

// Both outcomes go through a one-second timer and are carried out in on_timeout: the operator
// timer routes the call on, the loopout timer hangs up a call that is not connected.
void attendant_handler::end_welcome_loop() {
    if (!attendant) return;
    if (!str_is_empty(first_word(get(attendants, attendant, "operator"))))
        set_timer(1, str(timer_operator));
    else
        set_timer(1, str(timer_loopout));
}

void attendant_handler::on_ringing(const dialog_response& response) {
    ctrl_post_set_dialog_timeout(response.call_id, str(), str(timer_timeout), str(), false);
    str call_state = get(cobjs, call, "state");
    // A call may be answered already while legs still ring, as camp-on sets it to connected before
    // its offers. A late ringing response must not put such a call back to alerting.
    if (!state_is(call_state, "connected") && !state_is(call_state, "holding") &&
        !state_is(call_state, "onhold"))
        set_call_state(call, str("alerting"));
    // Other states stay as they are; ask3 in particular must survive ringing, because on_connected
    // needs it to start the name screening.
    if (state_is(state, "noise")) enter_state(str("ringing"));
}

// False means that the leg was answered just to hear the menu and the call is not connected yet.
// True is returned for a completed connection and also for a dialog that is not a leg of this
// call.
bool attendant_handler::on_connected(const dialog_response& response, bool internal) {
    ctrl_post_clear_dialog_timeout(response.call_id);
    int32_t answering = find_call_leg(call, response.call_id);
    if (!answering) return true;
    if (!internal) {
        int rung = str_to_int(get(legs, answering, "ext"));
        // A cell phone first confirms that its user took the call.
        if (is_trunk_leg(answering) && rung &&
            !str_is_empty(get_account_setting(rung, str("cell_conn")))) {
            answer_leg(answering, get_screening_prompts());
            return false;
        }
        // The called party hears the caller's recorded name and decides.
        if (state_is(state, "ask3")) {
            // One device has answered, so the others stop ringing. Entering ask4 below also makes
            // on_timeout ignore the no-answer timers while the called party decides.
            disconnect_other_legs(call, answering, 1487, terminated_reason);
            answer_leg(answering, get_screening_prompts());
            enter_state(str("ask4"));
            return false;
        }
    }
    enter_state(str("connected"));
    return true;
}

// Works in stages: try the trunk call again, wait while other legs may still answer, follow a
// permitted redirect, and last apply the busy or unavailable treatment. Each stage that settles
// the matter returns.
void attendant_handler::on_failure(int code, const dialog_response& response, const str& contact) {
    int32_t failing = find_call_leg(call, response.call_id);
    if (!failing) return;
    if (is_trunk_leg(failing) && attendant_progress_hooks.trunk_failover &&
        attendant_shared_hooks.start_outbound_call) {
        int trunk = str_to_int(get(legs, failing, "trunk"));
        str number = get(legs, failing, "number");
        if (attendant_progress_hooks.trunk_failover(trunk, code, number)) {
            int32_t retry = 0;
            int preference = str_to_int(get(legs, failing, "prio"));
            bool cell = !str_is_empty(get(legs, failing, "cell_leg"));
            if (attendant_shared_hooks.start_outbound_call(retry, call, leg, target, number,
                                                           preference, cell) == 0) {
                // The new leg needs its account because on_connected and on_leg_dtmf read ext to
                // learn whose phone was rung.
                if (retry) set_cell(legs, retry, "ext", str_from_int(target), true, false);
                update_presence(target, 0);
                return;
            }
        }
    }
    // Legs already hung up (an earlier failure whose port has not yet
    // reported its end) ring no more: the failure is the last one when
    // only the caller and the failing leg are left.
    int live = 0;
    for (int32_t other : select_rows(legs, str("ref"), str_from_int(call)))
        if (!state_is(get(legs, other, "state"), "terminated")) live++;
    // A caller with two ringing phones counts 3, so the first failure normally just waits. When
    // the second phone fails and the first is terminated, the count is 2 and the treatment below
    // runs.
    if (live == 2) {
        ctrl_post_clear_dialog_timeout(response.call_id);
    } else {
        // A code in this blank-separated list ends the whole attempt at once. With "486 603", a
        // 486 from one of three phones hangs up the other two and goes on below, while a 480
        // returns and lets them ring. Inbound legs are spared, which keeps the caller.
        str codes = get(domains, domain, "urc");
        if (!list_contains(codes, str_from_int(code), ' ')) return;
        ctrl_post_clear_dialog_timeout(response.call_id);
        for (int32_t other : select_rows(legs, str("ref"), str_from_int(call)))
            if (other != failing && !state_is(get(legs, other, "inbound"), "true"))
                hangup_leg(call, other, 1487, terminated_reason);
    }
    // A 3xx without a contact gives nowhere to go and falls through to the unavailable treatment.
    if (code >= 300 && code <= 399 && !str_is_empty(contact)) {
        int rung = str_to_int(get(legs, failing, "ext"));
        str user = address_user(contact);
        // Only the account's own phones may send its caller elsewhere; a
        // redirect from a trunk or a stranger's phone is a plain failure.
        if (!leg_reaches_own_registration(failing)) {
            call_log(domain, LOG_APP, 4,
                     "Attendant: Redirect to %s not followed, it does not come from a "
                     "registration of the account",
                     user);
            on_extension_unavailable();
            return;
        }
        if (rung && has_voice_mailbox(rung)) {
            // A phone that redirects to its own account or to the mailbox code is asking for voice
            // mail. Going to the mailbox directly avoids ringing the same account again.
            str govm = get(domains, domain, "code_govm");
            if (find_account(domain, user) == rung ||
                (!str_is_empty(govm) && str_equals(govm, user))) {
                send_to_mailbox(str("user-busy"), 0);
                return;
            }
        }
        redirect_to_number(user, str("user-busy"));
        return;
    }
    if (code == 486)
        on_extension_busy();
    else
        on_extension_unavailable();
}

void attendant_handler::on_hangup(int32_t gone, int32_t primary) {
    bool connected = state_is(state, "connected");
    if (gone != primary && !connected) {
        // The phone that was being asked has gone but the caller remains. Back in ask3, the next
        // phone to answer is screened afresh. The plain assignment runs none of enter_state's
        // actions.
        if (state_is(state, "ask4")) state = str("ask3");
        return;
    }
    // From here on the call is ending in each branch, so the recording has no further use. The
    // state is still the old one, which the missed-call test below depends on.
    delete_recorded_name();
    if (is_attendant_ringing_state(state) || state_is(state, "no_answer")) record_missed_call();
    if (!str_is_empty(get(legs, gone, "cell_leg"))) {
        str owner = get(legs, gone, "ext");
        // Ends the call objects of type orbit held under the same account as well. This call is
        // left out of the loop because it is hung up right after it.
        for (int32_t parked : select_rows(cobjs, str("type"), str("orbit"), str("ia"), owner))
            if (parked != call) hangup_call(parked, 486, busy_reason);
        hangup_call(call, 486, busy_reason);
        return;
    }
    // The remaining cell-phone leg must be moved out before hangup_call, or it would end together
    // with the call instead of reaching the menu.
    int32_t other = find_other_leg(call, gone);
    if (other && connected && state_is(get(legs, other, "cell_leg"), "confirmed"))
        start_cell_phone_menu(other);
    hangup_call(call, 486, busy_reason);
}

bool attendant_handler::on_hold() {
    return state_is(state, "connected");
}

void attendant_handler::on_leg_audio_end(const str& dialog_id) {
    int32_t ended = find_call_leg(call, dialog_id);
    if (!ended) return;
    // Answering again with the prompts of the current state repeats the menu until a key is
    // pressed or the leg goes.
    if (state_is(state, "ask4") || state_is(state, "callback_added"))
        answer_leg(ended, get_screening_prompts());
}

// One key means different things by state: a menu choice while screening, a digit of the number
// during redirect entry, and a confirmation when connected. Keys in other states are ignored.
void attendant_handler::on_leg_dtmf(const str& dialog_id, const str& key) {
    int32_t pressing = find_call_leg(call, dialog_id);
    if (!pressing) return;
    if (str_length(key) != 1) {
        call_log(domain, LOG_APP, 0, "Attendant: Received unknown DTMF %s", key);
        return;
    }
    char k = char(str_char_at(str_upper(key), 0));
    if (is_screening_state(state)) {
        if (is_trunk_leg(pressing)) {
            // Of the trunk legs only a cell phone whose user has not
            // confirmed yet takes part.
            if (!state_is(get(legs, pressing, "cell_leg"), "alerting")) return;
            // on_hangup looks for this value to decide whether the remaining cell phone gets the
            // star-code menu.
            set_cell(legs, pressing, "cell_leg", str("confirmed"), true, false);
        }
        // The pressing leg has claimed the call, so the other ringing devices are dropped before
        // its choice is carried out.
        disconnect_other_legs(call, pressing, 1487, terminated_reason);
        int rung = str_to_int(get(legs, pressing, "ext"));
        switch (k) {
            case '1':
                delete_recorded_name();
                answer_internally(pressing, 200);
                break;
            // The leg is moved to its own call object first. on_extension_busy may forward the
            // caller or disconnect the other legs of this call, and the person who pressed the key
            // should not be caught up in that. Keys 3 and 6 follow the same order.
            case '2':
                delete_recorded_name();
                start_cell_phone_menu(pressing);
                on_extension_busy();
                break;
            case '3':
                // Tested before anything is deleted or moved, so the key leaves the screening
                // intact when there is no mailbox.
                if (!has_voice_mailbox(target)) break;
                delete_recorded_name();
                start_cell_phone_menu(pressing);
                send_to_mailbox(str("deflection"), 0);
                break;
            case '4':
                // Starts from an empty number, so digits of an abandoned entry do not lead the new
                // one. The recorded name is kept because the star key can return to the menu that
                // plays it.
                dialled = str();
                enter_state(str("ring_regirect"));
                break;
            case '5':
                // Parking belongs to the call features; without them the key
                // does nothing and the menu goes on.
                if (!call_event_hooks.park_call || !rung) break;
                delete_recorded_name();
                // park_call receives the leg while it still belongs to this call; the move to the
                // menu has to come after.
                call_event_hooks.park_call(rung, call, leg, pressing);
                start_cell_phone_menu(pressing);
                break;
            case '6':
                delete_recorded_name();
                start_cell_phone_menu(pressing);
                add_callback();
                break;
            case '0': {
                str escape = get_mailbox_escape(domain, target);
                if (str_is_empty(escape)) break;
                delete_recorded_name();
                redirect_to_number(escape, str("deflection"));
                break;
            }
            default:
                break;
        }
        return;
    }
    // Digits collect until the hash key: 7, 0, 1, # redirects to 701. A star as the first key is
    // part of the number, so *, 9, 7, # gives *97. A star after 70 drops the entry and returns to
    // the menu.
    if (state_is(state, "ring_regirect")) {
        stop_leg_prompts(pressing);
        if (k >= '0' && k <= '9') {
            str_append_char(dialled, (unsigned char)k);
        } else if (k == '#') {
            delete_recorded_name();
            start_cell_phone_menu(pressing);
            redirect_to_number(dialled, str("deflection"));
        } else if (k == '*') {
            if (str_is_empty(dialled)) {
                str_append_char(dialled, '*');
            } else {
                // The state changes first, since get_screening_prompts would return the redirect
                // prompt again in ring_regirect.
                enter_state(str("ask4"));
                answer_leg(pressing, get_screening_prompts());
            }
        }
        return;
    }
    if (state_is(state, "connected")) {
        if (k == '1') {
            offered = str();
            delete_recorded_name();
            answer_internally(pressing, 200);
        }
        set_timer(5, str("on_dtmf_timeout"));
    }
}

// Dispatches by timer name; a name that matches no branch has no effect. Several branches check
// the state again, because a timer can fire after the call has moved on.
void attendant_handler::on_timeout(const str& name, const str& argument) {
    auto is = [&name](const char* word) { return str_equals_cstr(name, word); };
    if (is(timer_press)) {
        // The key menu runs in its own handler for the call object; this one
        // has nothing to write back over it.
        const call_event_methods* methods = find_call_event_methods(str("attendant"));
        int32_t own = call;
        // The id is saved in own before it is cleared, as the other handler still needs it.
        call = 0;
        if (methods && methods->on_dtmf) methods->on_dtmf(own, leg, argument);
        return;
    }
    if (is(timer_timeout) || is(timer_loopout)) {
        if (!state_is(state, "connected")) {
            call_log(domain, LOG_APP, 8, "Attendant: Timeout in state %s", state);
            hangup_busy();
        } else {
            call_log(domain, LOG_APP, 8, "Attendant: Received timeout when connected");
        }
        return;
    }
    if (is(timer_blind)) {
        // When the call has no origin to return to, transfer_back_to_origin changes nothing and
        // the ringing goes on.
        if (is_attendant_ringing_state(state)) {
            call_log(domain, LOG_APP, 5, "Transfer call back to the origin");
            transfer_back_to_origin();
        }
        return;
    }
    if (is(timer_cell)) {
        for (int32_t row : select_rows(cells, str("user"), str_from_int(target)))
            call_cell_phone(get(cells, row, "number"));
        return;
    }
    bool no_answer = is(timer_extension) || is(timer_noanswer) || is(timer_mailbox);
    // Somebody has picked up and is listening to the menu, so a no-answer timer must not pull the
    // call away.
    if (no_answer && state_is(state, "ask4")) return;
    // Call forward on no answer: true when the caller was sent on.
    auto forward_no_answer = [this]() {
        // All tests come before the legs are disconnected. A missing number, a forward to the
        // caller or closed hours thus leave the phones ringing.
        str number = normalize_phone_number(domain, get_account_setting(target, str("cfn")));
        if (str_is_empty(number) || is_calling_extension(number) ||
            !check_office_hours(domain, target, get_account_setting(target, str("cfn_times"))))
            return false;
        disconnect_other_legs(call, leg, 486, busy_reason);
        redirect_to_number(number, str("no-answer"));
        return true;
    };
    // The caller is answered and offered the call-back: true when he may.
    auto offer_camp_on = [this]() {
        // The call state is set to connected before the offers start, which also stops on_ringing
        // from setting it back to alerting.
        if (!may_camp_on(call, leg, domain, target)) return false;
        set_call_state(call, str("connected"));
        enter_state(str("ask_cb2"));
        return true;
    };
    if (is(timer_extension)) {
        // The result is not needed: if no forward applies, the extension simply keeps ringing
        // until a later timer or an answer.
        forward_no_answer();
        return;
    }
    if (is(timer_noanswer)) {
        disconnect_other_legs(call, leg, 486, busy_reason);
        // Camp-on is tried first and the forward only if it is refused. The 408 below reaches the
        // caller just when end_in_state rejects an unanswered call, not when it plays an
        // announcement.
        if (offer_camp_on() || forward_no_answer()) return;
        end_in_state(str("no_answer"), 408, str("Request Timeout"));
        return;
    }
    if (is(timer_mailbox)) {
        disconnect_other_legs(call, leg, 486, busy_reason);
        if (offer_camp_on()) return;
        if (has_voice_mailbox(target)) send_to_mailbox(str("no-answer"), 0);
        return;
    }
    if (is(timer_operator)) {
        disconnect_other_legs(call, leg, 486, busy_reason);
        // Just the first entry counts: "700 701" routes to 700, put into the domain's number form.
        str number =
            normalize_phone_number(domain, first_word(get(attendants, attendant, "operator")));
        stop_fax_detection();
        ctrl_post_set_moh_file(leg_call_id, str(), 0, -512);
        int32_t own = call;
        // Cleared before routing so that this handler does not write its state over a call that
        // now belongs to the new destination. Fax detection and music are dealt with above, while
        // the handler still holds the call.
        call = 0;
        route_call_to_destination(account, get_account_dial_plan(account), own, number);
        return;
    }
    if (is(timer_wait)) {
        enter_state(str("welcome"));
        set_call_segment(call, str("dt"));
        return;
    }
    if (is("on_dtmf_timeout")) {
        clear_collected_keys(target);
        return;
    }
    // Unlike the ordinary timeout, this limit also ends a connected call.
    if (is("max_call_duration")) {
        call_log(domain, LOG_APP, 5, "Hangup: Due to max duration");
        hangup_call(call, 486, busy_reason);
    }
}
