// Conference mails: the iCalendar invitations (RFC 5545) of a scheduled
// conference from the template "email_conference.txt", and the participant
// list from "email_confstat.htm".
#include "interfaces/conference_mail.h"

#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/languages.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "interfaces/email_address.h"
#include "interfaces/email_notices.h"
#include "interfaces/email_send.h"
#include "interfaces/email_template.h"
#include "interfaces/mime.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/conference_schedule.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const str blanks(" \t\r\n");
// A line break inside a template value stands as this byte while the
// template is expanded, so that a field keeps its one line.
const unsigned char held_break = 0x1f;
const int ical_line_octets = 75;

void conference_log(int domain, int category, int level, const str& text) {
    if (log_enabled(category, level)) log_add_message(category, level, 0, text, str_empty);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message(category, level, domain, text, str_empty);
}

// A template value with its line breaks (CR LF, LF or CR) held as the byte,
// which the text itself loses where it had one.
str template_value(const str& text) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '\r' && i + 1 < n && str_char_at(text, i + 1) == '\n') continue;
        if (c == '\r' || c == '\n') str_append_char(out, held_break);
        else if (c != held_break) str_append_char(out, c);
    }
    return out;
}

// A field of the expanded template with the held line breaks as the text.
str field(const str& expanded, const char* name, const str& with) {
    str value = get_field_value(expanded, str(name), ':', blanks);
    str out;
    for (int i = 0; i < str_length(value); i++) {
        unsigned char c = str_char_at(value, i);
        if (c == held_break) str_append(out, with);
        else str_append_char(out, c);
    }
    return out;
}

// The first address of the moderator's email_address setting; empty when
// it does not parse.
str moderator_address(int moderator) {
    str first = str_trim(str_field(get_account_setting(moderator, str("email_address")), 0, ';'),
                         blanks);
    str display, address;
    return parse_email_address(first, display, address) ? address : str_empty;
}

// What both the mail and the download are built from.
struct meeting {
    int32_t row = 0;
    int moderator = 0, domain = 0, room = 0;
    str start, end, stamp, number, room_name, uid;
};

bool read_meeting(int32_t row, bool download, meeting& m) {
    if (!row_exists(schedules, row)) return false;
    str start = get(schedules, row, "start"), end = get(schedules, row, "end");
    if (str_is_empty(start) || str_is_empty(end)) return false;
    m.row = row;
    m.moderator = str_to_int(get(schedules, row, "moderator"));
    if (m.moderator == 0) {
        conference_log(0, LOG_APP, 5,
                       str("Cannot send conference invitation because there is no moderator"));
        return false;
    }
    m.domain = get_account_domain(m.moderator);
    m.room = str_to_int(get(schedules, row, "id"));
    m.start = ical_time(str_to_unsigned(start));
    m.end = ical_time(str_to_unsigned(end));
    m.stamp = ical_time(uint32_t(time_ms_now() / 1000));
    m.number = download ? get_account_epid(m.room, 0, false) : get_account_ani(m.room);
    if (str_is_empty(m.number)) m.number = get_account_user(m.room);
    m.room_name = get(conferences, str_to_int(get(users, m.room, "id")), "name");
    m.uid = schedule_uid(row);
    return true;
}

void common_variables(const meeting& m, template_variables& v) {
    v[str("name")] = template_value(get(schedules, m.row, "name"));
    v[str("room")] = template_value(m.room_name);
    v[str("number")] = template_value(m.number);
    set_email_source(m.domain, v);
}

void add_line(str& out, const str& line) {
    str_append(out, ical_fold(line));
}

// The calendar text; attendees are left out of the published form.
str calendar_text(const meeting& m, const str& expanded, bool request, const str& organizer,
                  const std::vector<str>& attendees) {
    str out;
    add_line(out, str("BEGIN:VCALENDAR"));
    add_line(out, str("VERSION:2.0"));
    add_line(out, str(request ? "METHOD:REQUEST" : "METHOD:PUBLISH"));
    add_line(out, str("PRODID:-//PBX/5.3.2a//EN"));
    add_line(out, str("BEGIN:VEVENT"));
    if (request && !str_is_empty(organizer))
        add_line(out, str_format("ORGANIZER:MAILTO:%s", organizer));
    if (request)
        for (const str& a : attendees)
            add_line(out, a);
    add_line(out, str_format("DTSTART:%s", m.start));
    add_line(out, str_format("DTEND:%s", m.end));
    add_line(out, str_format("DTSTAMP:%s", m.stamp));
    for (const char* name : {"SUMMARY", "DESCRIPTION", "LOCATION"})
        add_line(out, str_format("%S:%s", name, ical_escape(field(expanded, name, str_lf))));
    add_line(out, str_format("UID:%s", m.uid));
    for (const char* line : {"STATUS:CONFIRMED", "SEQUENCE:1", "TRANSP:OPAQUE", "CLASS:PUBLIC",
                             "PRIORITY:5", "BEGIN:VALARM", "TRIGGER:-PT15M", "ACTION:DISPLAY",
                             "DESCRIPTION:Reminder", "END:VALARM", "END:VEVENT", "END:VCALENDAR"})
        add_line(out, str(line));
    return out;
}

// An invitee: the address mailed and the language of the mail; false, with
// the log line, when the entry names nobody that can be mailed.
bool invitee_address(int domain, int room, const str& entry, str& address, str& language) {
    str display;
    int account = find_account(domain, entry);
    if (account != 0) {
        str first = str_trim(str_field(get_account_setting(account, str("email_address")), 0, ';'),
                             blanks);
        if (!parse_email_address(first, display, address)) {
            conference_log(domain, LOG_EMAIL, 5,
                           str_format("%s does not have a valid email address. Not sending the "
                                      "conf invitation",
                                      entry));
            return false;
        }
        language = get_account_web_language(account);
        return true;
    }
    if (!has_at_sign(entry) || !parse_email_address(entry, display, address)) {
        conference_log(domain, LOG_EMAIL, 5,
                       str_format("%s is neither a user nor a valid email address. Not sending "
                                  "the conf invitation",
                                  entry));
        return false;
    }
    language = get(conferences, str_to_int(get(users, room, "id")), "language");
    if (str_is_empty(language)) language = get_domain_web_language(domain);
    return true;
}

}  // namespace

str ical_time(uint32_t seconds) {
    local_time t = get_localtime3(seconds, str("GMT"));
    return str_format("%04d%02d%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
}

str ical_escape(const str& text) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '\\' || c == ';' || c == ',') {
            str_append_char(out, '\\');
            str_append_char(out, c);
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < n && str_char_at(text, i + 1) == '\n') i++;
            str_append_cstr(out, "\\n");
        } else {
            str_append_char(out, c);
        }
    }
    return out;
}

str ical_fold(const str& line) {
    str out;
    int n = str_length(line), at = 0;
    bool first = true;
    while (first || at < n) {
        int room = first ? ical_line_octets : ical_line_octets - 1;
        int cut = n - at <= room ? n : at + room;
        // A continuation byte of UTF-8 stays with the byte that starts it.
        while (cut < n && cut > at + 1 && (str_char_at(line, cut) & 0xC0) == 0x80)
            cut--;
        if (!first) str_append_char(out, ' ');
        str_append(out, str_substr(line, at, cut - at));
        str_append(out, str_crlf);
        at = cut;
        first = false;
    }
    return out;
}

void send_conference_invitations(int32_t row) {
    if (!row_exists(schedules, row)) return;
    std::vector<str> entries;
    for (const str& e : split_to_list(get(schedules, row, "emails"), ';')) {
        str trimmed = str_trim(e, blanks);
        if (!str_is_empty(trimmed)) entries.push_back(trimmed);
    }
    if (entries.empty()) return;
    meeting m;
    if (!read_meeting(row, false, m)) return;
    str organizer = moderator_address(m.moderator);

    struct invitee {
        str address, language;
        bool is_moderator;
    };
    std::vector<invitee> invitees;
    std::vector<str> attendees;
    for (const str& entry : entries) {
        invitee i;
        if (!invitee_address(m.domain, m.room, entry, i.address, i.language)) continue;
        i.is_moderator = !str_is_empty(organizer) && str_equals_nocase(i.address, organizer);
        attendees.push_back(str_format("ATTENDEE;ROLE=%S;RSVP=FALSE:MAILTO:%s",
                                       i.is_moderator ? "CHAIR" : "REQ-PARTICIPANT", i.address));
        invitees.push_back(i);
    }
    str text = load_email_template(str("email_conference.txt"), m.domain, m.moderator);
    for (const invitee& i : invitees) {
        template_variables v;
        common_variables(m, v);
        v[str("pin")] = get(schedules, row, i.is_moderator ? "mpin" : "upin");
        v[str("role")] = str(i.is_moderator ? "moderator" : "user");
        v[str("lang")] = i.language;
        v[str("narrow")] = str("true");
        email_header_list headers;
        str expanded;
        expand_email_template(expanded, text, v, str("email_conference.txt"), headers);
        str body = calendar_text(m, expanded, true, organizer, attendees);
        email_set_header(str("Content-Type"),
                         str("text/calendar; method=REQUEST; charset=\"utf-8\""), headers, true);
        email_set_header(str("Content-Transfer-Encoding"), str("8bit"), headers, true);
        email_set_header(str("Subject"), field(expanded, "SUBJECT", str_space), headers, false);
        email_to_address(m.domain, i.address, body, headers);
    }
}

str post_conference_invitation(int32_t row) {
    meeting m;
    if (!read_meeting(row, true, m)) return str_empty;
    template_variables v;
    common_variables(m, v);
    v[str("pin")] = get(schedules, row, "upin");
    v[str("role")] = str("user");
    email_header_list headers;
    str expanded;
    expand_email_template(expanded,
                          load_email_template(str("email_conference.txt"), m.domain, m.moderator),
                          v, str("email_conference.txt"), headers);
    return calendar_text(m, expanded, false, str_empty, {});
}

void email_conference_participants(int32_t call, int account) {
    if (!row_exists(cobjs, call) || account <= 0) return;
    if (str_is_empty(get_account_setting(account, str("email_address")))) return;
    str room = get(cobjs, call, "iu"), key = get(cobjs, call, "i4");
    str zone = get_account_timezone(account);
    // A call that has entered no conference yet lists itself alone.
    row_id_set calls;
    if (str_is_empty(key)) calls.insert(call);
    else calls = select_rows(cobjs, str("iu"), room, str("i4"), key);
    str rows;
    for (int32_t c : calls) {
        local_time t = get_localtime3(str_to_unsigned(get(cobjs, c, "i5")), zone);
        sip_address from(get(cobjs, c, "from"));
        str_append(rows, str_format("<tr><td>%04d/%02d/%02d %02d:%02d:%02d</td><td>%s</td>\r\n",
                                    t.year, t.month, t.day, t.hour, t.minute, t.second,
                                    text_to_html(uri_user(sip_address_uri(from)))));
    }
    int domain = get_account_domain(account);
    template_variables v;
    v[str("conference")] = get_account_user(str_to_int(room));
    v[str("participants")] = rows;
    v[str("user")] = str_from_int(account);
    v[str("lang")] = get_account_web_language(account);
    v[str("narrow")] = str("true");
    set_email_source(domain, v);
    email_header_list headers;
    str html;
    expand_email_template(html, load_email_template(str("email_confstat.htm"), domain, account), v,
                          str("email_confstat.htm"), headers);
    set_html_headers(headers, get_html_title(html));
    email_to_account(account, encode_html_body(html), headers);
}
