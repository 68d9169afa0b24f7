// The call-management menu: an extension's calls handled from its cell
// phone. Without parked calls the menu offers the outbound call, the
// call-back through a calling card, the own mailbox, the auto attendant,
// the call-back list and the credit; with parked calls it resumes,
// transfers, bridges or conferences them. The outbound call and the
// mailbox ask for the mailbox PIN first unless the caller is known: from
// inside, placed by the system, or a cell phone a trusted trunk asserts.
#include "services/starcode_menu.h"

#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/number_forms.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/acd_call_record.h"
#include "services/acd_outbound.h"
#include "services/attendant_handler.h"
#include "services/conference_handler.h"
#include "services/extcall_setup.h"
#include "services/mailbox_handler.h"
#include "services/mailbox_timeouts.h"
#include "services/scheduled_calls.h"
#include "services/starcode_callhandling.h"
#include "services/starcode_handler.h"
#include "services/starcode_record.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

// The account's parked calls, oldest row first.
std::vector<int32_t> parked_calls(int account) {
    std::vector<int32_t> parked;
    for (int32_t call :
         select_rows(cobjs, str("type"), str("orbit"), str("ia"), str_from_int(account)))
        parked.push_back(call);
    return parked;
}

int lowest_account_of_type(int domain, const char* type) {
    std::set<int> found =
        select_active_accounts2(str("domain"), str_from_int(domain), str("type"), str(type));
    return found.empty() ? 0 : *found.begin();
}

// The non-empty blank-separated entries of the call-back list.
std::vector<str> callback_entries(int account) {
    str list = get_account_setting(account, str("callback"));
    std::vector<str> entries;
    int at = 0, length = str_length(list);
    while (at < length) {
        int end = at;
        while (end < length && str_char_at(list, end) != ' ')
            end++;
        if (end > at) entries.push_back(str_substr(list, at, end - at));
        at = end + 1;
    }
    return entries;
}

void store_callback_entries(int account, const std::vector<str>& entries) {
    str joined;
    for (const str& e : entries)
        joined = str_is_empty(joined) ? e : joined + str(" ") + e;
    set_account_setting(account, str("callback"), joined);
}

// The handler's call goes on, as a call of the account, to the text; the
// call object is no longer the star-code call's.
void route_as_account(starcode_handler& h, int32_t call, const str& dialled) {
    route_call_to_destination(h.account, get_account_dial_plan(h.account), call, dialled);
    if (call == h.cobj) h.cobj = 0;
}

void outbound_call(starcode_handler& h) {
    bool known = may_skip_mailbox_pin(h.cobj, h.leg, h.account);
    bool disa = !is(get(domains, h.domain, "disa_cid"), "false");
    set_cell(cobjs, h.cobj, "disa", str(disa ? "true" : "false"), true, true);
    set_cell(legs, h.leg, "ext", disa ? str_from_int(h.account) : str(), true, true);
    int32_t call = h.cobj;
    set_call_handler(call, h.account, str("extcall"), 0);
    h.cobj = 0;
    if (known)
        extcall_ask_number(call);
    else
        extcall_ask_pin(call);
}

void call_back_by_calling_card(starcode_handler& h) {
    int card = lowest_account_of_type(h.domain, "callingcards");
    if (!card) return;
    sip_address from;
    sip_address_set(from, get(cobjs, h.cobj, "from"));
    str number = to_global_number(h.domain, uri_user(sip_address_uri(from)));
    if (str_is_empty(number)) return;
    schedule_call(time_ms_now() + 10000, h.account, str("callback"), number, card);
    h.hang_up();
}

void own_mailbox(starcode_handler& h) {
    if (!has_voice_mailbox(h.account)) return;
    bool known = may_skip_mailbox_pin(h.cobj, h.leg, h.account);
    // A caller not known by his number must prove the PIN, and without one
    // there is nothing to prove.
    if (!known && str_is_empty(get_account_setting(h.account, str("mb_pin")))) {
        call_log(h.domain, LOG_APP, 4, "starcode cobj %d: mailbox of %s has no PIN, refused",
                 h.cobj, get_account_user(h.account));
        return;
    }
    int32_t call = h.cobj;
    set_call_handler(call, h.account, str("mailbox"), 0);
    set_diversion(call, h.account, str("unconditional"));
    h.cobj = 0;
    mailbox_handler m(call, 0);
    m.on_new_call(true, 0, !known);
}

void auto_attendant(starcode_handler& h) {
    int attendant = find_account(h.domain, h.i3);
    if (str_is_empty(h.i3) || !is_attendant(attendant) || get_account_domain(attendant) != h.domain)
        attendant = lowest_account_of_type(h.domain, "attendants");
    if (!attendant) return;
    int32_t call = h.cobj;
    set_call_handler(call, attendant, str("attendant"), 0);
    h.cobj = 0;
    attendant_handler a(call, 0);
    a.on_new_call(0, true, 0);
}

// The first parked call joins this leg through the domain's connect code.
void resume_parked_call(starcode_handler& h, int32_t parked) {
    int32_t parked_leg = get_primary_leg(parked);
    set_cell(cobjs, parked, "leg", str_from_int(parked_leg), true, true);
    str before = get(cobjs, parked, "i8");
    if (!str_is_empty(before)) set_cell(cobjs, parked, "type", before, true, true);
    str code = get(domains, h.domain, "code_connect");
    route_call_to_destination(h.account, get_account_dial_plan(h.account), parked,
                              code + str_from_int(h.leg));
}

void conference_all(starcode_handler& h, const std::vector<int32_t>& parked) {
    int32_t call = h.cobj;
    route_as_account(h, call, get(domains, h.domain, "code_conf"));
    int room = str_to_int(get(cobjs, call, "iu"));
    if (!room || room == h.account) return;
    int32_t own = h.cobj;
    h.cobj = call;
    for (int32_t other : parked)
        if (call_object_exists(other)) move_call_into_conference(h, other, room);
    h.cobj = own;
}

void menu_key(starcode_handler& h, const str& key) {
    char k = char(str_char_at(key, 0));
    std::vector<int32_t> parked = parked_calls(h.account);
    size_t n = parked.size();
    if (n == 0) {
        if (k < '1' || k > '6') return;
        switch (k) {
            case '1':
                return outbound_call(h);
            case '2':
                return call_back_by_calling_card(h);
            case '3':
                return own_mailbox(h);
            case '4':
                return auto_attendant(h);
            case '5':
                if (!callback_entries(h.account).empty()) h.enter_result(str("cblist"));
                return;
            case '6':
                if (!str_is_empty(get(users, h.account, "credit"))) h.enter_result(str("rb"));
                return;
            default:
                break;
        }
    }
    switch (k) {
        case '0':
            return resume_parked_call(h, parked[0]);
        case '1':
            h.i1 = str();
            return h.enter_result(str("cmd"));
        case '2':
            if (n != 1) return;
            h.i1 = str();
            return h.enter_result(str("cmt"));
        case '3':
            if (n > 1) conference_all(h, parked);
            return;
        case '4':
            if (n == 2) {
                bridge_parked_calls(h.account, parked[0], parked[1]);
                h.enter_result(str("cmbs"));
            } else if (n > 2) {
                h.enter_result(str("cmbf"));
            }
            return;
        default:
            return;
    }
}

void destination_key(starcode_handler& h, const str& key) {
    h.stop_playback();
    if (!is(key, "#")) {
        if (is(key, "*") && !str_is_empty(h.i1)) {
            h.i1 = str();
            h.enter_result(str("cm"));
        } else {
            h.i1 = h.i1 + key;
        }
        return;
    }
    if (str_is_empty(h.i1)) return;
    str number = to_global_number(h.domain, h.i1);
    if (is(h.word, "cmd")) {
        set_cell(cobjs, h.cobj, "from", get_account_name_addr(h.account, str()), true, true);
        route_as_account(h, h.cobj, number);
        return;
    }
    int32_t parked = find_row(cobjs, str("type"), str("orbit"), str("iu"), get(cobjs, h.cobj, "iu"),
                              str("ia"), get(cobjs, h.cobj, "ia"));
    if (parked)
        route_call_to_destination(h.account, get_account_dial_plan(h.account), parked, number);
    int32_t call = h.cobj;
    set_cell(cobjs, call, "from", get(cobjs, call, "to"), true, true);
    // The menu starts over: this handler's slots give way to the new one's.
    h.cobj = 0;
    starcode_handler again(call);
    again.on_new_call(get(domains, again.domain, "code_cm"), true);
}

void callback_list_key(starcode_handler& h, char k) {
    std::vector<str> entries = callback_entries(h.account);
    switch (k) {
        case '0':
            if (!entries.empty())
                route_as_account(h, h.cobj, normalize_phone_number(h.domain, entries[0]));
            return;
        case '1':
            h.i1 = str();
            return h.enter_result(str("cmd"));
        case '2':
            if (!entries.empty()) {
                entries.push_back(entries.front());
                entries.erase(entries.begin());
                store_callback_entries(h.account, entries);
            }
            return h.enter_result(str("cblist"));
        case '3':
            if (!entries.empty()) {
                entries.erase(entries.begin());
                store_callback_entries(h.account, entries);
            }
            return h.enter_result(str("cblist"));
        default:
            return;
    }
}

bool outbound_list_key(starcode_handler& h, const str& key) {
    if (!is(key, "1")) return true;
    int group = str_to_int(h.i1);
    if (group <= 0 || !is(get(users, group, "type"), "acds") ||
        get_account_domain(group) != h.domain)
        return false;
    int32_t call = h.cobj;
    h.cobj = 0;
    set_call_handler(call, group, str("acd"), 0);
    acd_handler a(call, 0);
    acd_outbound_step step =
        acd_start_outbound_call(call, group, group, h.account, true, a.outbound_entry);
    if (!str_is_empty(step.state)) a.set_state(step.state);
    if (!str_is_empty(step.prompt)) a.answer_and_play(step.prompt, false);
    return true;
}

}  // namespace

bool call_management_key(starcode_handler& h, const str& key) {
    char k = str_length(key) == 1 ? char(str_char_at(key, 0)) : 0;
    if (is(h.word, "cm")) {
        menu_key(h, key);
        return true;
    }
    if (is(h.word, "cmd") || is(h.word, "cmt")) {
        destination_key(h, key);
        return true;
    }
    if (is(h.word, "cblist")) {
        if (k < '0' || k > '9') return false;
        callback_list_key(h, k);
        return true;
    }
    if (is(h.word, "ob")) return outbound_list_key(h, key);
    return false;
}

str move_call_into_conference(starcode_handler& h, int32_t other, int room) {
    if (room == 0) {
        call_log(h.domain, LOG_APP, 5, "Conference: No suitable conference room found");
        return str("unavail");
    }
    int32_t other_leg = str_to_int(get(cobjs, other, "leg"));
    if (other_leg == 0) {
        call_log(h.domain, LOG_APP, 5, "Conference: cobj %d does not have any primary leg", other);
        return str("unavail");
    }
    if (h.cobj && call_object_exists(h.cobj)) {
        set_call_segment(h.cobj, str());
        int32_t primary = get_primary_leg(h.cobj);
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(h.cobj)))
            if (leg != primary && leg != other_leg) hangup_leg(h.cobj, leg, 486, str("Busy Here"));
    }
    str other_id = get(legs, other_leg, "id");
    ctrl_post_set_dialog_state(other_leg, other_id, str(), false, false, false, str(), 200,
                               str("Ok"), str(), false);
    ctrl_post_set_moh_file(other_id, str(), 0, -512);
    set_call_handler(other, room, str("conference"), 0);
    conference_join_without_pin(other, room, h.account);
    return str("trans");
}
