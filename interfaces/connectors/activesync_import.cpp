#include "interfaces/connectors/activesync_import.h"

#include "accounts/account_lookup.h"
#include "accounts/address_book.h"
#include "base/format.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "services/conference_schedule.h"
#include "services/service_notices.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"

namespace {

// The application data of the next command, or false at the end.
bool next_item(str& commands, str& data) {
    str command = xml_take_until_close(commands);
    if (str_is_empty(command)) return false;
    str_clear(data);
    xml_read_child(xml_node(command, 0), str("ApplicationData"), data);
    return true;
}

// Each field of the item in turn.
template <class F>
void each_field(str data, F f) {
    while (!str_is_empty(data)) {
        str piece = xml_take_until_close(data);
        if (str_is_empty(piece)) break;
        f(xml_node(piece, 0));
    }
}

// The moment of a UTC date and time "YYYYMMDDTHHMMSSZ" (dashes and colons
// allowed), or 0 when it does not read.
uint32_t utc_moment(const str& text) {
    char digits[16];
    int n = 0;
    for (int i = 0; i < str_length(text) && n < 14; i++) {
        unsigned char c = str_char_at(text, i);
        if (c >= '0' && c <= '9') {
            digits[n++] = char(c);
        } else if (c == 'T') {
            if (n != 8) return 0;
        } else if (c != '-' && c != ':') {
            return 0;
        }
    }
    if (n < 12) return 0;
    auto number = [&](int from, int length) {
        int v = 0;
        for (int i = from; i < from + length; i++)
            v = v * 10 + (digits[i] - '0');
        return v;
    };
    return get_time(str_empty, number(0, 4), number(4, 2), number(6, 2), number(8, 2),
                    number(10, 2), 0);
}

str two_digits(int v) {
    return str_from_int(v, 2);
}

str local_date(const local_time& t) {
    return str_format("%s/%s/%s", two_digits(t.month), two_digits(t.day), str_from_int(t.year));
}

str local_clock(const local_time& t) {
    return str_format("%s:%s", two_digits(t.hour), two_digits(t.minute));
}

// The user names of the domain's extensions whose e-mail address is the
// participant's, each followed by ";" and set apart by a blank; an empty
// address matches nobody, and no one is named twice.
void add_participant(str& list, const std::set<int>& extensions_of_domain, const str& email) {
    if (str_is_empty(email)) return;
    for (int account : extensions_of_domain) {
        int row = get_extension_id(account);
        if (row <= 0 || !str_equals(get(extensions, row, "email_address"), email)) continue;
        str entry = str_format("%s;", get_account_user(account));
        str padded = str(" ") + list + str(" ");
        if (str_find(padded, str(" ") + entry + str(" ")) >= 0) continue;
        if (!str_is_empty(list)) str_append(list, str(" "));
        str_append(list, entry);
    }
}

}  // namespace

void activesync_import_contacts(const activesync_session& s, const str& commands) {
    str rest = commands, data;
    while (next_item(rest, data)) {
        str first, last, business, business2, mobile;
        each_field(data, [&](const xml_node& field) {
            const str& name = field.name;
            str value = xml_text(field);
            if (str_equals_cstr(name, "FirstName")) first = value;
            else if (str_equals_cstr(name, "LastName")) last = value;
            else if (str_equals_cstr(name, "BusinessPhoneNumber")) business = value;
            else if (str_equals_cstr(name, "Business2PhoneNumber")) business2 = value;
            else if (str_equals_cstr(name, "MobilePhoneNumber")) mobile = value;
        });
        if (str_is_empty(first) && str_is_empty(last)) continue;
        store_synced_contact(s.domain, s.account, first, last, business, business2, mobile);
    }
}

void activesync_import_calendar(const activesync_session& s, const str& commands) {
    int account = str_to_int(s.account);
    int own_row = get_extension_id(account);
    str own_email = own_row > 0 ? get(extensions, own_row, "email_address") : str_empty;
    if (str_is_empty(own_email)) return;
    std::set<int> domain_extensions =
        select_active_accounts2(str("domain"), s.domain, str("type"), str("extensions"));
    // Formatted and read again in one zone: the account's, in which the
    // schedule reads its times.
    str zone = get_account_timezone(account);
    str rest = commands, data;
    while (next_item(rest, data)) {
        str start_time, end_time, subject, organizer, organizer_email, location, attendees;
        each_field(data, [&](const xml_node& field) {
            const str& name = field.name;
            if (str_equals_cstr(name, "Attendees")) {
                attendees = field.content;
                return;
            }
            str value = xml_text(field);
            if (str_equals_cstr(name, "StartTime")) start_time = value;
            else if (str_equals_cstr(name, "EndTime")) end_time = value;
            else if (str_equals_cstr(name, "Subject")) subject = value;
            else if (str_equals_cstr(name, "OrganizerName")) organizer = value;
            else if (str_equals_cstr(name, "OrganizerEmail")) organizer_email = value;
            else if (str_equals_cstr(name, "Location")) location = value;
        });
        if (str_ne_cstr(str_field(location, 0, ' '), "PBX")) continue;
        if (!str_equals(organizer_email, own_email)) continue;
        str autocall = str_equals_cstr(str_field(location, 1, ' '), "AUTOCALL") ? str_true : str_false;
        str name = str_format("%s %s", subject, str("(Synched)"));

        str participants;
        add_participant(participants, domain_extensions, organizer_email);
        while (!str_is_empty(attendees)) {
            str attendee = xml_take_until_close(attendees);
            if (str_is_empty(attendee)) break;
            str email;
            xml_read_child_text(xml_node(attendee, 0), str("Email"), email);
            add_participant(participants, domain_extensions, email);
        }

        uint32_t start = utc_moment(start_time);
        uint32_t end = utc_moment(end_time);
        if (start == 0 || end == 0) continue;
        local_time from = get_localtime3(start, zone);
        local_time to = get_localtime3(end, zone);
        if (!str_is_number(s.room) || str_is_empty(participants)) continue;
        activesync_store_meeting(s, s.account, s.room, local_date(from), local_clock(from),
                                 local_date(to), local_clock(to), name, participants, autocall);
    }
}

void activesync_store_meeting(const activesync_session&, const str& account, const str& room,
                              const str& date, const str& start, const str& end_date,
                              const str& end, const str& subject, const str& participants,
                              const str& autocall) {
    if (str_equals_cstr(str_field(subject, 0, ' '), "Canceled:")) {
        str name = str_rest(subject, 1, ' ');
        for (int32_t row : select_rows(schedules, str("moderator"), account, str("name"), name))
            delete_conference_schedule(row);
        return;
    }
    int account_id = str_to_int(account);
    str room_id = str_from_int(find_account(get_account_domain(account_id), room));
    str zone = get_account_timezone(account_id);
    str from = str_from_unsigned(parse_schedule_time(zone, date, start));
    str to = str_from_unsigned(parse_schedule_time(zone, end_date, end));
    for (int32_t row : select_rows(schedules, str("moderator"), account, str("id"), room_id))
        if (str_equals(get(schedules, row, "name"), subject) &&
            str_equals(get(schedules, row, "start"), from) &&
            str_equals(get(schedules, row, "end"), to))
            return;
    create_conference_schedule(account, room, date, start, end, subject, participants, str_empty,
                               str_false, str("no_mod"), str("no_change"), autocall, end_date);
}
