// How a call enters the attendant: a new call to an auto attendant or an
// extension, the dialogue begun again, intercom and cell-phone calls to an
// extension; and fax detection and the operator timer.
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/languages.h"
#include "base/log.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/feature_events.h"
#include "calls/number_forms.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/attendant_handler.h"
#include "services/attendant_offers.h"
#include "services/attendant_redirect.h"
#include "services/attendant_routing.h"
#include "services/attendant_shared.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Whether the called extension admits the calling one (its `pcall` list);
// an empty list admits everybody.
bool may_call(int called, int calling) {
    // Without the permission hook installed, no pcall list can be read and the call is let
    // through.
    if (!hooks.has_permission) return true;
    return hooks.has_permission(called, calling, str("pcall"), true);
}

// The tone comes from a hook that may be unset; a null pointer gives the empty text, which stands
// for no tone.
str ringtone(str (*name)()) {
    return name ? name() : str();
}

// Every entry starts alike: the running time segment closed, the phones of
// an earlier attempt hung up, the timers of the main leg cleared and the
// call idle.
void reset(attendant_handler& h) {
    set_call_segment(h.call, str());
    disconnect_other_legs(h.call, h.leg, 486, str("Busy Here"));
    ctrl_post_clear_dialog_timeout(h.leg_call_id);
    set_call_state(h.call, str("idle"));
}

// Starts a fresh attempt with just the new destination text. The target stays 0 until the entry
// method looks the account up, and welcome_count must be zeroed because wrong_pins is the same
// integer. The state word and alias are left as they were.
void clear_slots(attendant_handler& h, const str& destination) {
    h.destination = destination;
    h.target = 0;
    h.recorded_name = str();
    h.dialled = str();
    h.collected = str();
    h.transfer_origin = str();
    h.offered = str();
    h.welcome_count = 0;
}

// A personal attendant has no attendants row (0) and so never begins with a name search. The
// trigger is compared without regard to case.
bool name_search_first(attendant_handler& h) {
    return h.attendant && str_equals_nocase_cstr(get(attendants, h.attendant, "name_trigger"),
                                                 attendant_handler::name_trigger_start);
}

// The auto attendant answers: dial by name, a trunk call that waits, or the
// welcome. Music under the welcome only for a new call.
void answer(attendant_handler& h, bool with_music) {
    // Name search returns early through enter_state, which does its own segment and prompts. Keys
    // left in collected would count as the first letters of the name, so they go first.
    if (name_search_first(h)) {
        h.collected = str();
        h.enter_state(str("search_name"));
        return;
    }
    set_call_state(h.call, str("connected"));
    // The state is assigned directly here, not through enter_state, which would open segment "dw"
    // and could change the music. A trunk call in "wait" thus keeps the segment that reset closed,
    // and play_prompts answers it with a ringing code; "welcome" is answered with 200.
    if (!str_is_empty(get(legs, h.leg, "trunk"))) {
        h.state = str("wait");
    } else {
        h.state = str("welcome");
        set_call_segment(h.call, str("dt"));
        if (with_music) ctrl_post_set_moh_file(h.leg_call_id, h.get_attendant_moh(), 65536, 4);
    }
    h.play_prompts(h.get_prompts());
}

// A call that the called extension's `pcall` list refuses: its busy
// forward when that leads elsewhere within its hours, else 403.
void refuse_caller(attendant_handler& h, int called, bool was_connected) {
    // A caller who is already talking to the system hears the "pdenied" announcement, and
    // on_audio_end hangs up after it. The forward and the 403 below are for a caller not yet
    // connected.
    if (was_connected) {
        h.enter_state(str("pdenied"));
        return;
    }
    str forward = normalize_phone_number(h.domain, get_account_setting(called, str("cfb")));
    // The forward must not lead back to the called extension or to the caller, or the call would
    // go round in a circle. For example, extension 40 with a busy forward to 40 resolves to
    // itself, so the caller gets the 403.
    if (!str_is_empty(forward) && find_account(h.domain, forward) != called &&
        !h.is_calling_extension(forward) &&
        check_office_hours(h.domain, called, get_account_setting(called, str("cfb_times")))) {
        // on_new_call refuses before it has set the target, so it is set here for the redirection,
        // which acts for the called extension.
        h.target = called;
        h.redirect_to_number(forward, str("user-busy"));
        return;
    }
    set_call_state(h.call, str("idle"));
    hangup_call(h.call, 403, str("Forbidden"));
}

}  // namespace

// Order of decisions: black list, cell-phone takeover, language, then either the called extension
// or, for account 0, night service and the menu. The black list comes first so that a barred
// caller reaches none of the later steps.
void attendant_handler::on_new_call(int called, bool try_cell_caller, int alias_row) {
    // Whether the caller already talks to the system, read before the entry
    // reset makes the call idle.
    bool was_connected = str_equals_cstr(get(cobjs, call, "state"), "connected");
    reset(*this);
    sip_address from;
    sip_address_set(from, get(cobjs, call, "from"));
    // The From header's user part is brought to the global number form before the address book is
    // asked.
    str caller = to_global_number(domain, uri_user(sip_address_uri(from)));
    if (str_equals_cstr(get_adrbook_type(called, caller, domain), "black")) {
        call_log(domain, LOG_APP, 5, "Attendant: Caller %s is on black list, dropping the call",
                 caller);
        if (is_extension(called)) {
            if (attendant_routing_hooks.email_blacklisted_call)
                attendant_routing_hooks.email_blacklisted_call(called, call, caller);
        } else if (attendant_routing_hooks.email_domain_blacklisted_call) {
            attendant_routing_hooks.email_domain_blacklisted_call(call, caller, domain);
        }
        set_call_state(call, str("idle"));
        hangup_call(call, 486, str("Black listed Number"));
        // With call at 0 the destructor leaves the slots of the ended call alone.
        call = 0;
        return;
    }
    clear_slots(*this, get_account_user(called));
    alias = alias_row;
    // True means the call has been taken over as a cell-phone call, so nothing more may be done
    // with it here.
    if (try_cell_caller && check_cell_phone_caller()) return;
    set_first_language();
    if (called) {
        // The leg's "ext" is 0 for a caller who is no extension; the pcall list is then not asked.
        int calling = str_to_int(get(legs, leg, "ext"));
        if (calling && !may_call(called, calling))
            return refuse_caller(*this, called, was_connected);
        target = called;
        connect_to_account();
        return;
    }
    if (check_night_service()) return;
    start_fax_detection();
    arm_hangup_timer();
    answer(*this, true);
}

// Unlike on_new_call this checks neither black list nor pcall list, starts no fax detection and
// puts no music under the welcome. An empty text leads to the menu; other text goes to
// connect_to_account even when it names no account and the target is 0.
void attendant_handler::start(const str& text, bool try_cell_caller) {
    reset(*this);
    clear_slots(*this, text);
    if (try_cell_caller && check_cell_phone_caller()) return;
    set_first_language();
    if (!str_is_empty(destination)) {
        target = find_account(domain, destination);
        connect_to_account();
        return;
    }
    if (check_night_service()) return;
    arm_hangup_timer();
    answer(*this, false);
}

// Rings the phones directly instead of going through connect_to_account. Each test that fails ends
// the attempt in its own state, so the order decides what the caller hears: not existing, then
// busy, then do not disturb, then no phone registered.
void attendant_handler::on_intercom_call(const str& text) {
    reset(*this);
    clear_slots(*this, text);
    target = find_account(domain, text);
    if (!target) return enter_state(str("not_existing"));
    if (!can_take_call(target, true, true)) {
        call_log(domain, LOG_APP, 5, "Extension %s has already maximum number of calls", text);
        return on_extension_busy();
    }
    int calling = str_to_int(get(legs, leg, "ext"));
    if (is_dnd_blocked(target, calling)) return on_extension_busy();
    // The phones and the melody are those of the hot-desk account, while do not disturb and the
    // address book remain those of the target.
    int ring_account = resolve_hot_desk_account(target);
    row_id_set phones = get_valid_registrations(ring_account, str());
    if (phones.empty()) return on_extension_unavailable();
    str caller = apply_adrbook_caller_name(domain, target, get(cobjs, call, "from"));
    str called = apply_adrbook_caller_name(domain, target, get(cobjs, call, "to"));
    bool secure = str_equals_cstr(get(legs, leg, "sec"), "true");
    str picture;
    if (calling) picture = expand_pre_placeholders(get_account_setting(calling, str("picture")));
    str internal = ringtone(attendant_routing_hooks.internal_ringtone);
    str melody = get_account_setting(ring_account, str("melody"));
    if (str_is_empty(melody)) melody = internal;
    // A single phone gets the intercom tone in place of its own melody. With two or more phones
    // the melody stays as it is, and the log line is written when that melody is the internal tone
    // or both are empty.
    if (phones.size() == 1)
        melody = ringtone(attendant_routing_hooks.intercom_ringtone);
    else if (str_equals(melody, internal))
        call_log(domain, LOG_APP, 7, "Extension %s has more than 1 regs, not performing intercom",
                 text);
    row_id_set rung;
    ring_registrations(rung, phones, call, leg, caller, called, target, secure, melody, picture);
    enter_state(str("noise"));
}

void attendant_handler::on_cell_phone_call(const str& text) {
    reset(*this);
    clear_slots(*this, text);
    target = find_account(domain, text);
    if (!target) return enter_state(str("not_existing"));
    // The called address becomes the extension's own name and address, in the call's row and on
    // the caller's leg, before the busy tests can end the attempt.
    str to = get_account_name_addr(target, str());
    set_cell(cobjs, call, "to", to, false, false);
    write_row(cobjs, call, true);
    ctrl_post_set_dialog_cid(leg_call_id, to);
    if (!can_take_call(target, true, true)) {
        call_log(domain, LOG_APP, 5, "Extension %s has already maximum number of calls", text);
        return on_extension_busy();
    }
    if (is_dnd_blocked(target, str_to_int(get(legs, leg, "ext")))) return on_extension_busy();
    // All numbers are gathered before the first is called, so an extension without cell phones is
    // reported as unavailable and nothing is rung.
    std::vector<str> numbers;
    for (int32_t row : select_rows(cells, str("user"), str_from_int(target)))
        numbers.push_back(get(cells, row, "number"));
    if (numbers.empty()) return on_extension_unavailable();
    for (const str& number : numbers)
        call_cell_phone(number);
    // No cell phone could be called: the caller is not left in silence.
    if (str_is_empty(state)) on_extension_unavailable();
}

// Fax detection is switched on when one of input_0 to input_9 contains the letter f in either
// case; the first hit is enough. A personal attendant has no such columns.
void attendant_handler::start_fax_detection() {
    if (!attendant) return;
    for (int i = 0; i <= 9; i++) {
        str column = str("input_") + str_from_int(i);
        if (str_contains_char(str_lower(get(attendants, attendant, column)), 'f')) {
            ctrl_post_fax_detection(leg_call_id, true);
            return;
        }
    }
}

void attendant_handler::stop_fax_detection() {
    if (attendant) ctrl_post_fax_detection(leg_call_id, false);
}

void attendant_handler::arm_operator_timer() {
    str seconds = get(attendants, attendant, "timeout");
    // The first word of the operator column decides whether there is an operator at all. With
    // timeout "30" and operator "40 41" the word is "40" and the timer is set to 30000
    // milliseconds; with an empty operator column no timer is armed.
    str operator_word = str_field_set(get(attendants, attendant, "operator"), 0, str(" "));
    if (str_is_number(seconds) && !str_is_empty(operator_word))
        set_timer(str_to_int(seconds), str(timer_operator));
}
