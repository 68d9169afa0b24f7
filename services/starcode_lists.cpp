// The address-list, hotel and other star codes: trace, black and white
// list of the last caller, room cleaned, room clean-up, the call-management
// menu and the outbound list, and the do-not-disturb report to the hotel.
#include "services/starcode_lists.h"

#include "accounts/account_kinds.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/account_upkeep.h"
#include "base/format.h"
#include "calls/call_log.h"
#include "calls/call_segments.h"
#include "calls/feature_events.h"
#include "calls/number_forms.h"
#include "calls/records/record_mail.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/mailbox_mwi.h"
#include "services/starcode_handler.h"
#include "services/starcode_permissions.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

star_code_list_hook_table star_code_list_hooks;

namespace {

// Lines of the hotel link go to the system log only.
bool hotel_log_enabled() {
    return log_enabled(LOG_WEBSERVER, 8);
}
void hotel_log(const str& line) {
    log_add_message(LOG_WEBSERVER, 8, 0, line, str_empty);
}

}  // namespace

str trace_code(starcode_handler& h) {
    return str(email_last_cdr(h.account) ? "trace" : "unavail");
}

bool add_last_caller_to_list(starcode_handler& h, int account, const str& word) {
    sip_address last(get_account_setting(account, str("call_return")));
    if (is_anonymous_caller(last)) return false;
    str shown = uri_user(sip_address_uri(last));
    h.i1 = shown;
    // Callers are recognised by the global form of their number.
    int domain = get_account_domain(account);
    str number = to_global_number(domain, shown);
    str owner = str_from_int(account);
    int32_t row = find_row(adrbook, str("number"), number, str("user"), owner);
    if (row) {
        set_cell(adrbook, row, "type", word, true, true);
        return true;
    }
    row = new_row(adrbook, true);
    set_cell(adrbook, row, "domain", str_from_int(domain), false, false);
    set_cell(adrbook, row, "user", owner, false, false);
    set_cell(adrbook, row, "number", number, false, false);
    set_cell(adrbook, row, "display_number", shown, false, false);
    set_cell(adrbook, row, "type", word, true, true);
    return true;
}

str list_code(starcode_handler& h, const char* word) {
    if (h.cobj != 0 && add_last_caller_to_list(h, h.account, str(word))) return str(word);
    return str();
}

str room_cleaned_code(starcode_handler& h) {
    str user = get_account_user(h.account);
    str url = get(domains, h.domain, "acturl_roomcleaned");
    if (!str_is_empty(url) && call_segment_hooks.fire_action_url)
        call_segment_hooks.fire_action_url(h.domain, url, user, action_url_variables());
    if (star_code_list_hooks.pms_send_room_status &&
        star_code_list_hooks.pms_send_room_status(h.domain, user, str("1")))
        if (hotel_log_enabled())
            hotel_log(str_format("UHLL: Room cleaned message sent from domain %s",
                                 get_domain_name(h.domain)));
    return str("roomcleaned");
}

void pms_report_dnd(const str& user, int domain, bool on) {
    str value(on ? "1" : "0");
    if (star_code_list_hooks.pms_send_dnd && star_code_list_hooks.pms_send_dnd(domain, user, value))
        if (hotel_log_enabled())
            hotel_log(str_format("UHLL: DND %s message sent from domain %s", value,
                                 get_domain_name(domain)));
}

str cleanup_code(starcode_handler& h, const str& room) {
    int target = str_is_empty(room) ? 0 : find_account(h.domain, room);
    if (target && is_extension(target)) {
        if (!has_permission(h.account, target, str("cleanup"), false)) {
            call_log(h.domain, LOG_APP, 5, "Cleaning up of extension %s failed, permission denied",
                     room);
            return str("not_allowed");
        }
        h.i1 = str_from_int(target);
    } else {
        h.i1 = str_from_int(h.account);
    }
    // Keys land in `i1`; the room is kept where they never reach.
    h.i2 = h.i1;
    return str("cleanup");
}

void clean_up_room(starcode_handler& h) {
    int room = str_to_int(h.i2);
    // The catalogue put an extension of this domain there; anything else
    // ends the call untouched.
    if (room > 0 && is_extension(room) && get_account_domain(room) == h.domain) {
        call_log(h.domain, LOG_APP, 5, "starcode cobj %d: extension %s cleaned up", h.cobj,
                 get_account_user(room));
        set_account_setting(room, str("vm_indicator"), str("0/0 (0/0)"));
        notify_mwi(room, 0);
        notify_xml_mwi(room, 0);
        send_account_notify(room, 0, str("check-sync;reboot=true"), str(), str());
        reset_extension(room, make_request_from_leg(h.leg), true);
    }
    h.hang_up();
}

str call_management_code(starcode_handler& h) {
    h.i3 = str();
    return str("cm");
}

str outbound_list_code(starcode_handler& h, const str& group) {
    if (str_is_empty(group)) return str("unavail");
    int target = find_account(h.domain, group);
    if (!target) return str("unavail");
    h.i1 = str_from_int(target);
    return str("ob");
}
