// Responses and hang-ups on legs, and their dispatch to the handler class
// named by the call object's type.
#include "calls/dialog_events.h"

#include "accounts/account_lookup.h"
#include "base/time_text.h"
#include "calls/call_admission.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_recording.h"
#include "calls/charging.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/sip_address.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// What one event knows of its leg and call object.
struct leg_event {
    int32_t leg = 0;
    int32_t call = 0;
    int32_t primary = 0;
    str primary_id;  // the primary leg's dialog id, empty when none
    str type;
    int domain = 0;
};

leg_event read_event(int32_t leg) {
    leg_event e;
    e.leg = leg;
    e.call = str_to_int(get(legs, leg, "ref"));
    e.primary = get_primary_leg(e.call);
    if (e.primary) e.primary_id = get(legs, e.primary, "id");
    e.type = get(cobjs, e.call, "type");
    e.domain = get_call_domain(e.call);
    return e;
}

// The line of the type word's class when the class has registered its
// methods; a word whose class registered nothing is served as a word
// that names no class.
const call_handler_word* served_word(const str& type, const call_handler_methods*& methods) {
    methods = find_call_handler(type);
    return methods ? find_call_handler_word(type) : nullptr;
}

// Whether the call's handler ended the call during the event: its primary
// leg is gone or hung up.
bool call_was_ended(const leg_event& e) {
    return !leg_exists(e.primary) || str_equals_cstr(get(legs, e.primary, "state"), "terminated");
}

void stop_music(const str& dialog_id) {
    if (!str_is_empty(dialog_id)) ctrl_post_set_moh_file(dialog_id, str(), 0, -512);
}

// The caller hears the ringback tone with the provisional code.
void play_ringback(const leg_event& e) {
    int code = get_ringing_code(e.primary);
    ctrl_post_set_dialog_state(e.primary, e.primary_id, str("$t/ringback.wav"), true, false, false,
                               str(), code, str(code == 180 ? "Ringing" : "Session Progress"),
                               str(), false);
}

// "udp" or "tls", host and port of the single Contact of the response; a
// Contact that is no well-formed URI counts as none.
str response_source(int32_t leg, const str& redirect) {
    str scheme(str_equals_cstr(get(legs, leg, "sec"), "true") ? "tls" : "udp");
    str host, port;
    if (!str_is_empty(redirect)) {
        sip_address address(redirect);
        uri& u = sip_address_uri(address);
        if (!uri_is_malformed(u)) {
            host = str_lower(uri_host(u));
            port = uri_port(u);
        }
    }
    return str_format("%s:%s:%s", scheme, host, port);
}

// Records the leg for the account when the account's (else the domain's)
// switch says so; an account that is not set is not tested.
void record_leg(const leg_event& e, int32_t leg, int account, const char* column,
                const char* domain_column, const char* direction, const str& extra = str()) {
    if (account && is_recording_enabled(account, column, e.domain, domain_column))
        start_call_recording(e.call, leg, account, str(direction), extra);
}

// The recordings an answer starts: of the trunk kind for trunk calls, else
// of the attendant kind.
void start_answer_recordings(const leg_event& e, int caller) {
    int answering = str_to_int(get(legs, e.leg, "ext"));
    if (!str_equals_cstr(e.type, "extcall")) {
        record_leg(e, e.primary, caller, "rec_internal", "rec_internal", "o");
        record_leg(e, e.leg, answering, "rec_extension", "rec_extension", "i");
        return;
    }
    if (is_emergency_call(e.call))
        record_leg(e, e.primary, caller, "rec_911", "rec_911", "o");
    else
        record_leg(e, e.leg, caller, "rec_external", "rec_external", "o");
    record_leg(e, e.leg, answering, "rec_external", "rec_external", "i");
}

// The answer completed for the attendant and trunk kinds: the others
// cancelled, both parties answered and joined, the caller's maximum call
// duration armed, and the recordings of the kind started.
void complete_answer(const leg_event& e, const dialog_response& r) {
    cancel_other_legs(e.call, e.primary, e.primary_id, e.leg, r.call_id);
    int account = str_to_int(get(legs, e.primary, "ext"));
    int seconds = account ? str_to_int(get(users, account, "max_call_duration")) : 0;
    if (seconds > 0)
        ctrl_post_set_dialog_timeout(e.primary_id, str_from_int(seconds) + str("000"),
                                     str("max_call_duration"), str(), false);
    start_answer_recordings(e, account);
}

void on_ringing(const leg_event& e, const dialog_response& r) {
    set_leg_state(e.leg, str("alerting"));
    bool keeps_music = str_equals_cstr(e.type, "acd") || str_equals_cstr(e.type, "caller") ||
                       str_equals_cstr(e.type, "hoot");
    if (!keeps_music) stop_music(e.primary_id);
    const call_handler_methods* m = nullptr;
    const call_handler_word* word = served_word(e.type, m);
    if (word && word->has_ringing) {
        if (m->on_ringing) m->on_ringing(e.call, r);
        return;
    }
    if (!word || word->ringback) play_ringback(e);
}

void on_answer(const leg_event& e, const dialog_response& r) {
    if (str_is_empty(get(legs, e.leg, "connect")))
        set_cell(legs, e.leg, "connect", time_ms_format(time_ms_now()), false, false);
    set_cell(legs, e.leg, "source", response_source(e.leg, r.redirect), true, false);
    if (!str_equals_cstr(e.type, "acd")) stop_music(e.primary_id);
    const call_handler_methods* m = nullptr;
    const call_handler_word* word = served_word(e.type, m);
    if (!word || !word->has_connected) {
        set_call_handler(e.call, 0, e.type, 0);
        cancel_other_legs(e.call, e.primary, e.primary_id, e.leg, r.call_id);
        return;
    }
    bool accepted = m->on_connected && m->on_connected(e.call, r);
    if (str_equals_cstr(e.type, "attendant")) {
        if (accepted) complete_answer(e, r);
    } else if (str_equals_cstr(e.type, "extcall")) {
        // A handler that ended the call leaves nobody to answer.
        if (call_was_ended(e)) return;
        set_call_handler(e.call, 0, e.type, 0);
        complete_answer(e, r);
    } else if (str_equals_cstr(e.type, "hunt")) {
        if (!accepted) return;
        cancel_other_legs(e.call, e.primary, e.primary_id, e.leg, r.call_id);
        int serving = str_to_int(get(cobjs, e.call, "iu"));
        int agent = str_to_int(get(cobjs, e.call, "ia"));
        record_leg(e, e.primary, serving, "rec", "rec_hunt", "i",
                   agent ? get_account_user(agent) : str());
        if (serving) update_presence(serving, 0);
    }
}

// Whatever the type: after the answer a rated call starts its charging.
void answer_and_charge(const leg_event& e, const dialog_response& r) {
    on_answer(e, r);
    if (call_object_exists(e.call))
        charge_tick(e.call, e.primary, e.primary_id, get(legs, e.leg, "cc"), true, true);
}

void on_failure(const leg_event& e, const dialog_response& r) {
    const call_handler_methods* m = nullptr;
    const call_handler_word* word = served_word(e.type, m);
    if (word && word->has_failure) {
        if (m->on_failure) m->on_failure(e.call, r);
    } else if (count(legs, str("ref"), str_from_int(e.call)) <= 2) {
        // No other destination rings: the caller gets the failure.
        hangup_call(e.call, r.code, r.explanation);
    }
    if (leg_exists(e.leg)) hangup_leg(e.call, e.leg, 486, str("Busy Here"));
}

// The tags of the dialog a response below 300 makes or confirms, kept on
// the leg so that a Replaces can name it; the last response's tags win.
void keep_dialog_tags(int32_t leg, const dialog_response& r) {
    if (r.code >= 300) return;
    const struct {
        const char* column;
        const str& tag;
    } tags[] = {{"ftag", r.from_tag}, {"ttag", r.to_tag}};
    for (const auto& t : tags)
        if (!str_is_empty(t.tag) && str_differs(get(legs, leg, t.column), t.tag))
            set_cell(legs, leg, t.column, t.tag, true, false);
}

}  // namespace

int get_ringing_code(int32_t leg) {
    static const int slot = find_setting(str("ring180"));
    int trunk = str_to_int(get(legs, leg, "trunk"));
    str ring180;
    if (trunk)
        ring180 = get(trunks, trunk, "ring180");
    else if (str_to_int(get(legs, leg, "ext")))
        ring180 = ctrl_read_registry(slot);
    return str_equals_nocase_cstr(ring180, "true") ? 180 : 183;
}

void handle_dialog_response(const dialog_response& r) {
    int32_t leg = find_leg_by_dialog_id(r.call_id);
    if (!leg) {
        log_format(LOG_SIP, 8, "Response: Call %s not found", r.call_id);
        return;
    }
    if (str_equals_cstr(get(legs, leg, "state"), "terminated")) return;
    keep_dialog_tags(leg, r);
    leg_event e = read_event(leg);
    if (!e.call) return;
    if (!call_object_exists(e.call)) {
        log_format(LOG_SIP, 8, "Response: Call %s has no call object", r.call_id);
        return;
    }
    if (leg == e.primary) {
        call_log(e.domain, LOG_SIP, 7, "Received response for primary call");
        return;
    }
    if (r.code < 180) return;
    if (r.code < 200)
        on_ringing(e, r);
    else if (r.code < 300)
        answer_and_charge(e, r);
    else
        on_failure(e, r);
}

void clear_leg(int32_t leg, int code, const str& reason) {
    if (!leg_exists(leg) || str_equals_cstr(get(legs, leg, "state"), "terminated")) return;
    leg_event e = read_event(leg);
    hangup_leg(e.call, leg, code, reason);
    // The server half's report of the ended dialog finds the leg
    // "terminated" and only removes it.
    const call_handler_methods* m = nullptr;
    const call_handler_word* word = served_word(e.type, m);
    if (word && word->has_hangup) {
        if (m->on_hangup) m->on_hangup(e.call, leg, e.primary);
    } else {
        hangup_call(e.call, 486, str("Busy Here"));
    }
}

void handle_dialog_hangup(const str& call_id, const str& reason, const str& report) {
    forget_call_origin(call_id);
    int32_t leg = find_leg_by_dialog_id(call_id);
    if (!leg) {
        log_format(LOG_SIP, 8, "Hangup: Call %s not found", call_id);
        return;
    }
    int32_t heard = str_to_int(get(legs, leg, "listener"));
    if (heard && str_equals_cstr(get(legs, leg, "tap"), "listen") && leg_exists(heard))
        ctrl_post_set_listener(get(legs, heard, "id"), str(), call_id);
    leg_event e = read_event(leg);
    for (int32_t monitor : select_rows(legs, str("listener"), str_from_int(leg))) {
        int32_t monitor_call = str_to_int(get(legs, monitor, "ref"));
        if (call_object_exists(monitor_call)) hangup_call(monitor_call, 486, str("Busy Here"));
    }
    bool has_call = call_object_exists(e.call);
    if (!has_call) log_format(LOG_SIP, 8, "Hangup: Call %s has no call object", call_id);
    if (has_call && !str_equals_cstr(get(legs, leg, "state"), "terminated")) {
        // The dialog is over on the SIP side: hanging up the call must not
        // post a state to it (its port is gone; the answer would be one more
        // hang-up of a leg removed below). The row goes with remove_leg, so
        // the change is not written.
        set_cell(legs, leg, "state", str("terminated"), false, false);
        const call_handler_methods* m = nullptr;
        const call_handler_word* word = served_word(e.type, m);
        if (word && word->has_hangup) {
            if (m->on_hangup) m->on_hangup(e.call, leg, e.primary);
        } else {
            hangup_call(e.call, 486, str("Busy Here"));
        }
    }
    remove_leg(e.call, leg, reason, report);
}
