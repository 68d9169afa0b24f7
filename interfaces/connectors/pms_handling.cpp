// The hotel link's received messages.
#include "interfaces/connectors/pms_handling.h"

#include <map>

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/account_upkeep.h"
#include "accounts/change_log.h"
#include "accounts/form_session.h"
#include "base/format.h"
#include "base/log.h"
#include "interfaces/connectors/pms_messages.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

typedef std::map<int, str> field_map;

const str& blanks() {
    static const str set(" \t\r\n");
    return set;
}

// A text field with the blanks at its ends removed.
str text_field(const field_map& fields, int number) {
    auto it = fields.find(number);
    return it == fields.end() ? str() : str_trim(it->second, blanks());
}

int number_field(const field_map& fields, int number) {
    return str_to_int(text_field(fields, number));
}

void note(int account, const char* text) {
    log_extension_change(account, str_empty, str_empty, str(text));
}

// The domain's "No Outbound Calls" dial plan, 0 when it has none.
int32_t barred_dial_plan(int domain) {
    return find_row(dial_plan, str("name"), str("No Outbound Calls"), str("domain"),
                    str_from_int(domain));
}

void set_dial_plan(int account, const str& value) {
    set_cell(users, account, "dial_plan", value, true, true);
}

}  // namespace

void split_guest_name(const str& name, str& first_names, str& last_name) {
    str_clear(first_names);
    str_clear(last_name);
    int n = str_length(name), i = 0;
    while (i < n) {
        while (i < n && str_char_at(name, i) == ' ')
            i++;
        int start = i;
        while (i < n && str_char_at(name, i) != ' ')
            i++;
        if (i == start) break;
        if (!str_is_empty(last_name)) {
            if (!str_is_empty(first_names)) str_append_char(first_names, ' ');
            str_append(first_names, last_name);
        }
        last_name = str_substr(name, start, i - start);
    }
}

void pms_on_check_in(const str& list, int domain) {
    field_map f = pms_fields(list);
    str name = text_field(f, 8), station = text_field(f, 174);
    if (int account = find_account(domain, station)) {
        str first, last;
        split_guest_name(name, first, last);
        note(account, "Setting name from UHLL");
        set_account_setting(account, str("first_name"), first);
        set_account_setting(account, str("display_name"), last);
        note(account, "Enable mailbox from UHLL");
        set_account_setting(account, str("mb_enable"), str("true"));
        note(account, "Setting dialplan from UHLL");
        int32_t barred = barred_dial_plan(domain);
        int current = str_to_int(get(users, account, "dial_plan"));
        if (current != 0 && barred != 0 && current == barred) {
            note(account, "Setting dialplan from UHLL");
            set_dial_plan(account, get(users, account, "prev_dial_plan"));
        }
        send_check_sync(account, true);
    }
    if (pms_log_enabled())
        pms_log(str_format("UHLL: checking in station %s with name %s, voice mail enabled", station,
                           name));
}

void pms_on_check_out(const str& list, int domain) {
    field_map f = pms_fields(list);
    str station = text_field(f, 174), room = text_field(f, 175);
    if (int account = find_account(domain, station)) {
        form_session session;
        note(account, "Reset extension settings from UHLL");
        reset_extension(account, session, true);
        note(account, "Disable mailbox from UHLL");
        set_account_setting(account, str("mb_enable"), str("false"));
        if (int32_t barred = barred_dial_plan(domain)) {
            note(account, "Setting dialplan from UHLL");
            // A room already barred keeps the dial plan saved at its first
            // check-out, so that the next check-in restores it.
            str current = get(users, account, "dial_plan");
            if (str_to_int(current) != barred) {
                set_cell(users, account, "prev_dial_plan", current, true, true);
                set_dial_plan(account, str_from_int(barred));
            }
        }
        send_check_sync(account, true);
    }
    if (pms_log_enabled())
        pms_log(str_format("UHLL: checking out station %s at room %s, voice mail disabled", station,
                           room));
}

void pms_on_room_move(const str& list) {
    field_map f = pms_fields(list);
    if (pms_log_enabled())
        pms_log(
            str_format("UHLL: room_move is requested. Name=%s, account=%s, new station=%s, "
                       "new room=%s, old station=%s, old room=%s",
                       text_field(f, 8), text_field(f, 106), text_field(f, 165), text_field(f, 169),
                       text_field(f, 174), text_field(f, 175)));
}

void pms_on_dnd(const str& list, int domain) {
    field_map f = pms_fields(list);
    str station = text_field(f, 174);
    str state = pms_text(pms_dnd_state, pms_set_from_number(pms_dnd_state, number_field(f, 144)));
    if (int account = find_account(domain, station))
        set_account_setting(account, str("dnd"), state);
    if (pms_log_enabled()) pms_log(str_format("UHLL: dnd %s on station %s", state, station));
}

void pms_on_directed_message(const str& list) {
    field_map f = pms_fields(list);
    if (pms_log_enabled())
        pms_log(str_format("UHLL: Directed Message Text=%s, DMM=%s", text_field(f, 1),
                           text_field(f, 178)));
}

void pms_on_guest_check_in(const str& list) {
    field_map f = pms_fields(list);
    if (pms_log_enabled())
        pms_log(str_format("UHLL: Checking in guest %s account=%s to room %s station=%s",
                           text_field(f, 8), text_field(f, 106), text_field(f, 174),
                           text_field(f, 175)));
}

void pms_on_guest_check_out(const str& list) {
    field_map f = pms_fields(list);
    if (pms_log_enabled())
        pms_log(str_format("UHLL: Checking out guest %s from room %s station=%s", text_field(f, 8),
                           text_field(f, 174), text_field(f, 175)));
}

void pms_on_guest_swap(const str& list) {
    field_map f = pms_fields(list);
    if (pms_log_enabled())
        pms_log(str_format("UHLL: swapped guest from room %s station=%s to room %s station %s",
                           text_field(f, 174), text_field(f, 175), text_field(f, 165),
                           text_field(f, 169)));
}

void pms_on_credit_limit(const str& list, int domain) {
    field_map f = pms_fields(list);
    str station = text_field(f, 174);
    // The limit is stored without the blanks some systems pad it with.
    str limit = text_field(f, 89);
    str inhibit = pms_text(pms_inhibit, pms_set_from_number(pms_inhibit, number_field(f, 177)));
    if (int account = find_account(domain, station)) {
        note(account, "Set credit with UHLL");
        if (!str_is_empty(limit)) set_cell(users, account, "credit", limit, true, true);
    }
    if (pms_log_enabled())
        pms_log(str_format("UHLL: station %s has %s as credit limit, inhibit = %s", station, limit,
                           inhibit));
}

void pms_on_class_of_service(const str& list) {
    field_map f = pms_fields(list);
    str service = pms_text(pms_class_of_service,
                           pms_set_from_number(pms_class_of_service, number_field(f, 183)));
    if (pms_log_enabled())
        pms_log(str_format("UHLL: dial plan %s has been set on extension %s", service,
                           text_field(f, 174)));
}

void pms_on_language(const str& list) {
    field_map f = pms_fields(list);
    str language = pms_text(pms_language, pms_set_from_number(pms_language, number_field(f, 164)));
    if (pms_log_enabled())
        pms_log(
            str_format("UHLL: station %s is set to use language %s", text_field(f, 174), language));
}

void pms_on_vip_status(const str& list) {
    field_map f = pms_fields(list);
    str status =
        pms_text(pms_vip_status, pms_set_from_number(pms_vip_status, number_field(f, 144)));
    if (pms_log_enabled())
        pms_log(str_format("UHLL: station %s is set to %s status", text_field(f, 174), status));
}

bool pms_handle_message(int type, const str& fields, int domain) {
    switch (type) {
        case 14:
            pms_on_check_in(fields, domain);
            return true;
        case 15:
            pms_on_check_out(fields, domain);
            return true;
        case 18:
            pms_on_room_move(fields);
            return true;
        case 19:
            pms_on_dnd(fields, domain);
            return true;
        case 47:
            pms_on_directed_message(fields);
            return true;
        case 48:
            pms_on_guest_check_in(fields);
            return true;
        case 49:
            pms_on_guest_check_out(fields);
            return true;
        case 52:
            pms_on_guest_swap(fields);
            return true;
        case 54:
            pms_on_credit_limit(fields, domain);
            return true;
        case 60:
            pms_on_class_of_service(fields);
            return true;
        case 63:
            pms_on_language(fields);
            return true;
        case 64:
            pms_on_vip_status(fields);
            return true;
        default:
            return false;
    }
}
