// Busy, unavailable and anonymous-caller treatment of the attendant's
// target, the camp-on decision, the end of an attempt and the call-back
// list.
#include "services/attendant_offers.h"

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/registrations.h"
#include "base/text_utils.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/number_forms.h"
#include "link/control/writers_dialog.h"
#include "services/attendant_handler.h"
#include "services/attendant_redirect.h"
#include "services/attendant_routing.h"
#include "services/mailbox_timeouts.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

attendant_offer_hook_table attendant_offer_hooks = {};

namespace {

// The user part of the call object's From.
str caller_user(int32_t call) {
    sip_address from(get(cobjs, call, "from"));
    return uri_user(sip_address_uri(from));
}

// The forward number of the target's column in the domain's global form
// when it may be used now: set, naming neither the calling extension nor
// the target itself, and its hours open. Empty otherwise.
str usable_forward(attendant_handler& h, const char* column, const char* hours_column) {
    str number = normalize_phone_number(h.domain, get_account_setting(h.target, str(column)));
    // A forward to the caller, or back to the target itself, leads nowhere.
    if (str_is_empty(number) || h.is_calling_extension(number) ||
        find_account(h.domain, number) == h.target)
        return str();
    if (!check_office_hours(h.domain, h.target, get_account_setting(h.target, str(hours_column))))
        return str();
    return number;
}

// Camp-on: the caller is answered and hears the offers of the state.
bool offer_camp_on(attendant_handler& h, const char* offers) {
    if (count_account_legs(h.target) <= 0 || !may_camp_on(h.call, h.leg, h.domain, h.target))
        return false;
    set_call_state(h.call, str("connected"));
    h.enter_state(str(offers));
    return true;
}

// The extension a transfer origin names in the domain; 0 when none.
int origin_extension(int domain, const str& origin) {
    if (str_is_empty(origin)) return 0;
    int account = find_account(domain, origin);
    return is_extension(account) ? account : 0;
}

// A number fit for a blank-separated list: not empty, no blank or control
// character.
bool is_list_word(const str& number) {
    if (str_is_empty(number)) return false;
    for (int i = 0; i < str_length(number); i++)
        if (str_char_at(number, i) <= ' ') return false;
    return true;
}

}  // namespace

void attendant_handler::on_extension_busy() {
    ctrl_post_clear_dialog_timeout(leg_call_id);
    if (str_equals_cstr(get_account_setting(target, str("bob")), "true")) {
        call_log(domain, LOG_APP, 7, "Attendant: Busy on busy");
        end_in_state(str("busy"), 486, str("Busy Here"));
        return;
    }
    str forward = usable_forward(*this, "cfb", "cfb_times");
    if (!str_is_empty(forward)) {
        redirect_to_number(forward, str("user-busy"));
        return;
    }
    if (offer_camp_on(*this, "ask_cb")) return;
    record_missed_call();
    if (has_voice_mailbox(target)) {
        send_to_mailbox(str("user-busy"), 0);
        return;
    }
    call_log(domain, LOG_APP, 7, "Attendant: No mailbox on busy, disconnecting");
    end_in_state(str("busy"), 486, str("Busy Here"));
}

void attendant_handler::on_extension_unavailable() {
    ctrl_post_clear_dialog_timeout(leg_call_id);
    str forward = usable_forward(*this, "cfa", "cfa_times");
    if (!str_is_empty(forward)) {
        redirect_to_number(forward, str("unknown"));
        return;
    }
    if (offer_camp_on(*this, "ask_cb2")) return;
    // A mailbox that takes faxes only counts too.
    if (is_extension(target) &&
        !str_equals_cstr(get_account_setting(target, str("mb_enable")), "false")) {
        send_to_mailbox(str("unavailable"), 0);
        return;
    }
    record_missed_call();
    call_log(domain, LOG_APP, 3, "Busy: Not accepting this call");
    end_in_state(str("busy"), 480, str("Temporarily Unavailable"));
}

void attendant_handler::reject_anonymous() {
    record_missed_call();
    str forward = usable_forward(*this, "cfb", "cfb_times");
    if (!str_is_empty(forward)) {
        redirect_to_number(forward, str("user-busy"));
        return;
    }
    enter_state(str("blocked"));
}

void attendant_handler::end_in_state(const str& new_state, int code, const str& reason) {
    // A blind-transferred call goes back to the extension that transferred
    // it. An origin that names no extension of the domain (any more) cannot
    // take it back; the attempt then ends as any other would.
    if (transfer_back_to_origin()) return;
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    if (attendant != 0 || is_call_active()) {
        enter_state(new_state);
        return;
    }
    // An unanswered caller of an extension gets the rejection, not an
    // announcement.
    hangup_call(call, code, reason);
}

void attendant_handler::stop_ringing() {
    ctrl_post_clear_dialog_timeout(leg_call_id);
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
}

void attendant_handler::record_missed_call() {
    if (target == 0) return;
    if (attendant_offer_hooks.email_missed_call)
        attendant_offer_hooks.email_missed_call(target, call);
    set_cell(cobjs, call, "tr", str(missed_mark), true, true);
}

void attendant_handler::hangup_busy() {
    hangup_call(call, 486, str("Busy Here"));
}

bool attendant_handler::transfer_back_to_origin() {
    int origin = origin_extension(domain, transfer_origin);
    if (origin == 0) return false;
    // The call returns once: should the origin fail too, its own treatment
    // applies instead of another return.
    str destination_text = transfer_origin;
    str_clear(transfer_origin);
    set_call_handler(call, 0, str("attendant"), 0);
    account = 0;
    attendant = 0;
    start(destination_text, false);
    return true;
}

void attendant_handler::add_callback() {
    int called = str_to_int(get(cobjs, call, "ia"));
    str number = caller_user(call);
    if (is_extension(called) && is_list_word(number)) {
        str list = get_account_setting(called, str("callback"));
        if (str_is_empty(list)) {
            set_account_setting(called, str("callback"), number);
        } else if (!list_contains(list, number, ' ')) {
            set_account_setting(called, str("callback"), list + str(" ") + number);
        }
    }
    enter_state(str("callback_added"));
}

bool may_camp_on(int32_t call, int32_t leg, int domain, int target) {
    str enabled = get(domains, domain, "camp_enabled");
    if (str_is_empty(enabled)) enabled = read_setting("camp_enabled");
    if (str_equals_cstr(enabled, "false")) return false;
    str number = to_global_number(domain, caller_user(call));
    if (str_is_empty(number)) return false;
    str type = get_adrbook_type(target, number, 0);
    if (str_equals_cstr(type, "black")) {
        call_log(domain, LOG_APP, 5, "Caller %s is on the black list, not allowing camp on",
                 number);
        return false;
    }
    if (str_equals_cstr(type, "white")) {
        call_log(domain, LOG_APP, 5, "Caller %s is on the white list, allowing camp on", number);
        return true;
    }
    if (find_account_by_cell(domain, number) != 0) {
        call_log(domain, LOG_APP, 5, "Caller %s is known cell phone, allowing camp on", number);
        return true;
    }
    return str_to_int(get(legs, leg, "ext")) != 0;
}

str get_adrbook_type(int account, const str& number, int domain) {
    if (str_is_empty(number)) return str();
    int book_domain = account != 0 ? get_account_domain(account) : domain;
    int32_t row = 0;
    if (account != 0) {
        str owner = str_from_int(account);
        row = find_row(adrbook, str("number"), number, str("user"), owner);
        if (!row) row = find_row(adrbook, str("mobile"), number, str("user"), owner);
    }
    str domain_text = str_from_int(book_domain);
    if (!row)
        row = find_row(adrbook, str("number"), number, str("domain"), domain_text, str("user"),
                       str());
    if (!row)
        row = find_row(adrbook, str("mobile"), number, str("domain"), domain_text, str("user"),
                       str());
    return row ? get(adrbook, row, "type") : str();
}
