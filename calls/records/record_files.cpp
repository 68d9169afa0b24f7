// Leg records as CSV file lines and as the configurable TCP line.
#include "calls/records/record_files.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/caller_display.h"
#include "accounts/pages/call_lists.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "calls/call_log.h"
#include "calls/records/leg_records.h"
#include "calls/records/record_writer.h"
#include "net/plain_client.h"
#include "store/settings_registry.h"

namespace {

// Milliseconds become whole seconds rounded half up: 1499 gives "1" and 1500 gives "2". An empty
// text stays empty, so a duration that was not recorded can be told apart from one of zero
// seconds.
str rounded_seconds(const str& milliseconds) {
    return str_is_empty(milliseconds) ? str()
                                      : str_format("%d", (str_to_int(milliseconds) + 500) / 1000);
}

str seconds_text(int64_t seconds) {
    return str_format("%d", int(seconds));
}

// An empty time stays empty instead of being formatted as the start of the epoch. A record without
// a connect time therefore gets an empty CSV column.
str timestamp_of(const str& time_text, const str& zone) {
    return str_is_empty(time_text) ? str() : format_timestamp(whole_seconds(time_text), zone);
}

// The account id arrives as text. One that reads as 0 means no account, and the look-up is
// skipped.
str account_address_or_empty(const str& account) {
    int id = str_to_int(account);
    return id ? get_account_address(id) : str();
}

str account_user_or_empty(const str& account) {
    int id = str_to_int(account);
    return id ? get_account_user(id) : str();
}

// RFC 4180: a field is quoted only when it holds the separator, a quote or
// a line break, so every row reads back into its nineteen fields.
str csv_field(const str& value, const str& separator) {
    // The separator is a text taken from a setting, so it is searched for as a whole string. The
    // three other characters force quoting whatever the separator is.
    bool plain = str_find(value, separator) < 0 && !str_contains_char(value, '"') &&
                 !str_contains_char(value, '\r') && !str_contains_char(value, '\n');
    if (plain) return value;
    str out("\"");
    for (int i = 0; i < str_length(value); i++) {
        unsigned char c = str_char_at(value, i);
        // A quote inside the value is written twice: a"b leaves as "a""b". Without this a reader
        // would take the inner quote for the end of the field.
        if (c == '"') str_append_char(out, '"');
        str_append_char(out, c);
    }
    str_append_char(out, '"');
    return out;
}

// The comparison is exact, so ".CSV" does not count as an ending. deliver_cdr_file uses the result
// both to decide whether an address names a file itself and to decide whether to add ".csv".
bool ends_with_file_kind(const str& name) {
    str tail = str_right(name, 4);
    return str_equals_cstr(tail, ".csv") || str_equals_cstr(tail, ".txt");
}

// The escapes of the line layout, one letter or one name each.
enum class field {
    dollar,
    primary_id,
    call_id,
    type,
    domain,
    language,
    from,
    to,
    calling,
    called,
    ivr_user,
    trunk,
    account,
    charge,
    remote,
    start_time,
    talk,
    ring,
    hold,
    wait,
    cmc,
    recordings,
    start_date_time,
    date,
    time,
    extension,
    direction,
    remote_call_id,
    duration,
    extn_duration,
};

// One row serves both spellings of an escape: "$i" is found through the letter and "$(call_id)"
// through the name. Both lead to the same field value.
struct escape_name {
    char letter;  // 0: by name only
    const char* name;
    field f;
};

// Letters are case-sensitive: "$f" is the From text as recorded, "$F" what user_or_anonymous makes
// of it. expand_cdr_format searches without stopping at a hit, so a repeated letter or name would
// let the later row win. A new escape needs an enum value, a row here and a case in field_value,
// which otherwise returns an empty text.
const escape_name escapes[] = {
    {'$', "$", field::dollar},
    {0, "primary_call_id", field::primary_id},
    {'i', "call_id", field::call_id},
    {'v', "call_type", field::type},
    {'m', "domain", field::domain},
    {'l', "lang", field::language},
    {'f', "sip_from", field::from},
    {'t', "sip_to", field::to},
    {'F', "calling", field::calling},
    {'T', "called", field::called},
    {'I', "ivr_user", field::ivr_user},
    {'x', "trunk", field::trunk},
    {'R', "account", field::account},
    {'g', "charge", field::charge},
    {'r', "redirect_dest", field::remote},
    {'S', "start_time", field::start_time},
    {'C', "talk_duration", field::talk},
    {'A', "ring_duration", field::ring},
    {'E', "hold_duration", field::hold},
    {'W', "wait_duration", field::wait},
    {'M', "cmc", field::cmc},
    {0, "record_location", field::recordings},
    {'w', "start_date_time", field::start_date_time},
    {'b', "date", field::date},
    {'B', "time", field::time},
    {'e', "extension", field::extension},
    {'o', "direction", field::direction},
    {'c', "remote_call_id", field::remote_call_id},
    {'d', "duration", field::duration},
    {'s', "extn_duration", field::extn_duration},
};

// These values are inserted whole even when the escape carries a width. "$4$" gives a bare dollar
// without blanks, and a date or time is never cut from the left.
bool ignores_width(field f) {
    return f == field::dollar || f == field::start_date_time || f == field::date ||
           f == field::time;
}

str field_value(field f, const leg_record& r) {
    switch (f) {
        case field::dollar:
            return str("$");
        case field::primary_id:
            return r.primary_id;
        case field::call_id:
            return r.leg_call_id;
        case field::type:
            return r.type;
        case field::domain:
            return get_domain_name(r.domain);
        case field::language:
            return r.language;
        case field::from:
            return r.from;
        case field::to:
            return r.to;
        case field::calling:
            return user_or_anonymous(r.domain, r.from);
        case field::called:
            return user_or_anonymous(r.domain, r.to);
        case field::ivr_user:
            return account_address_or_empty(r.serving_account);
        case field::trunk:
            return r.trunk_name;
        case field::account:
            return account_address_or_empty(r.charged_account);
        case field::charge:
            return account_user_or_empty(r.charged_account);
        case field::remote:
            return r.remote;
        case field::start_time:
            return seconds_text(r.segment_start);
        // Both escapes give the full talk time, hold included. Only extn_duration takes the hold
        // time off.
        case field::talk:
        case field::duration:
            return seconds_text(r.talk_seconds);
        case field::ring:
            return rounded_seconds(r.ring_ms);
        case field::hold:
            return rounded_seconds(r.hold_ms);
        case field::wait:
            return rounded_seconds(r.wait_ms);
        case field::cmc:
            return r.cmc;
        case field::recordings:
            return r.recordings;
        case field::start_date_time:
            return format_timestamp(r.segment_start, read_setting("timezone"));
        // The date is the first 8 characters of the timestamp and the time is everything after
        // them, so the two joined give start_date_time again. A change in the layout of
        // format_timestamp would move this cut.
        case field::date:
            return str_left(format_timestamp(r.segment_start, read_setting("timezone")), 8);
        case field::time:
            return str_from(format_timestamp(r.segment_start, read_setting("timezone")), 8);
        case field::extension:
            return r.extension ? get_account_user(r.extension) : str();
        case field::direction:
            return str(r.inbound ? "I" : "O");
        // The other party's side depends on the direction: the caller for an inbound leg, the
        // called party for an outbound one.
        case field::remote_call_id:
            return user_or_anonymous(r.domain, r.inbound ? r.from : r.to);
        // Hold is rounded to seconds before it is subtracted, the same way as in the hold escape,
        // so the printed figures add up. With 65 seconds of talk and 4600 ms of hold, (4600 + 500)
        // / 1000 is 5 and the result is 60.
        case field::extn_duration:
            return seconds_text(r.talk_seconds - (str_is_empty(r.hold_ms)
                                                      ? 0
                                                      : (str_to_int(r.hold_ms) + 500) / 1000));
    }
    return str();
}

}  // namespace

// With width 5, "42" gets three blanks in front. With width 3, "12345" is cut to "345", which
// keeps the end of a number rather than its beginning.
str pad_to_width(const str& value, int width) {
    int n = str_length(value);
    if (width <= 0 || n == width) return value;
    if (n > width) return str_right(value, width);
    return str_repeat(' ', width - n) + value;
}

str expand_cdr_file_name(const str& pattern, const str& domain_id, const str& zone) {
    // The clock is read when the name is expanded, not taken from the record. A call that began
    // before midnight and is delivered after it goes into the new day's file.
    local_time now = get_localtime3(uint32_t(time_ms_to_seconds(time_ms_now())), zone);
    str out;
    int n = str_length(pattern);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(pattern, i);
        if (c != '$') {
            str_append_char(out, c);
            continue;
        }
        // Steps onto the letter after the dollar. A single dollar at the end of the pattern has no
        // letter and is dropped.
        if (++i >= n) break;
        switch (str_char_at(pattern, i)) {
            case '$':
                str_append_char(out, '$');
                break;
            case 'c':
            case 'C':
                str_append_cstr(out, "cdr");
                break;
            case 'm':
            case 'M':
                str_append(out, get_domain_name(str_to_int(domain_id)));
                break;
            case 'd':
            case 'D':
                // Fixed widths with leading zeros make the names sort by date: month 4 and day 9
                // end as "0409".
                str_append(out, str_format("%04d%02d%02d", now.year, now.month, now.day));
                break;
            case 'h':
            case 'H':
                str_append(out, str_format("%02d", now.hour));
                break;
            default:
                break;
        }
    }
    return out;
}

str format_cdr_csv_line(int domain_id, const leg_record& r) {
    if (domain_id == 0) return str();
    str separator = read_setting("cdr_field_seperator");
    str zone = get_domain_timezone(domain_id);
    // The setting only empties the report column and does not remove it, so the later columns keep
    // their positions whether reports are on or off.
    bool with_report = str_equals_cstr(read_setting("cdr_call_quality_report"), "true");
    // The order here is the column order of the file. deliver_cdr_file queues these lines together
    // with the header from cdr_file_header, so a field added or moved here has to be matched
    // there.
    const str fields[] = {
        get_domain_name(domain_id),
        r.primary_id,
        r.leg_call_id,
        format_caller_display(r.from, domain_id, str()),
        format_caller_display(r.to, domain_id, str()),
        str(r.inbound ? "I" : "O"),
        r.type,
        timestamp_of(r.start, zone),
        timestamp_of(r.connect, zone),
        timestamp_of(r.end, zone),
        r.trunk_name,
        r.local,
        r.remote,
        r.recordings,
        r.cmc,
        r.source,
        with_report ? r.report : str(),
        r.ia_user,
        r.serving_account,
    };
    str line;
    bool first = true;
    for (const str& value : fields) {
        // The separator goes between fields only. An empty last field still counts, because its
        // separator has already been written.
        if (!first) str_append(line, separator);
        first = false;
        str_append(line, csv_field(value, separator));
    }
    return line + str("\r\n");
}

// An escape is a dollar, an optional decimal width and then a letter or a name in parentheses, as
// in "$10i" or "$10(call_id)". Everything else is copied unchanged. An unknown escape is consumed
// with its width and adds nothing.
str expand_cdr_format(const str& format, const leg_record& r) {
    str out;
    int n = str_length(format), i = 0;
    while (i < n) {
        unsigned char c = str_char_at(format, i++);
        if (c != '$') {
            str_append_char(out, c);
            continue;
        }
        int width = 0;
        while (i < n && str_char_at(format, i) >= '0' && str_char_at(format, i) <= '9') {
            // The test keeps a long run of digits from overflowing the int: the width stops
            // growing at five digits, 99999 at most. The remaining digits are still skipped, so
            // they do not show up in the output.
            if (width < 10000) width = width * 10 + (str_char_at(format, i) - '0');
            i++;
        }
        if (i >= n) break;
        const escape_name* found = nullptr;
        if (str_char_at(format, i) == '(') {
            str rest = str_from(format, i + 1);
            int close = str_find(rest, str(")"));
            if (close < 0) {
                i++;  // the text after "(" stays ordinary text
                continue;
            }
            str name = str_left(rest, close);
            for (const escape_name& e : escapes)
                if (str_equals_cstr(name, e.name)) found = &e;
            // Moves past the name and both parentheses. In "$(cmc)x" the "(" is at 1 and close is
            // 3, so i becomes 6, the position of the "x".
            i += close + 2;
        } else {
            unsigned char letter = str_char_at(format, i++);
            for (const escape_name& e : escapes)
                if (e.letter && (unsigned char)e.letter == letter) found = &e;
        }
        if (!found) continue;
        str value = field_value(found->f, r);
        str_append(out, ignores_width(found->f) ? value : pad_to_width(value, width));
    }
    return out;
}

// A name in the address wins if it ends in .csv or .txt; otherwise the cdr_file_name setting is
// used. The ending is tested on the pattern, before its escapes are expanded.
void deliver_cdr_file(const str& rest, const leg_record& r, bool from_domain) {
    str name = rest;
    if (!ends_with_file_kind(name)) {
        name = read_setting("cdr_file_name");
        if (!str_is_empty(name) && !ends_with_file_kind(name)) name = name + str(".csv");
    }
    str zone = get_domain_timezone(r.domain);
    str path = str_trim(expand_cdr_file_name(name, str_from_int(r.domain), zone), str(" \t\r\n"));
    if (str_is_empty(path)) {
        call_log(r.domain, LOG_APP, 8, "CDR URL: File location is not configured properly");
        return;
    }
    // A domain's records stay in its own folder; no name leads out of the
    // working directory, by "..", an absolute path or (checked by the
    // writer, before it creates anything) a link.
    bool safe = is_safe_file_name(path);
    if (from_domain) {
        str base = str("cdr/") + get_domain_name(r.domain);
        safe = safe && is_safe_file_name(get_domain_name(r.domain));
        // A name that already starts with the domain's folder is not given it twice. The slash is
        // part of the comparison, so a folder whose name merely begins with the domain's name does
        // not count as its own.
        if (!str_equals(str_left(path, str_length(base) + 1), base + str("/")))
            path = base + str("/") + path;
    }
    if (!safe) {
        call_log(r.domain, LOG_APP, 3, "CDR URL: File name %s refused, it leads out of its folder",
                 path);
        return;
    }
    // The header is built with the same separator setting as the line. It travels with each line
    // because only the writer knows, once the file is open, whether the file is empty.
    queue_record_append(r.domain, path, cdr_file_header(read_setting("cdr_field_seperator")),
                        format_cdr_csv_line(r.domain, r));
}

void deliver_cdr_line(const str& address, const leg_record& r, bool from_domain) {
    if (from_domain) {
        call_log(r.domain, LOG_APP, 3,
                 "CDR URL: Line address %s refused, line addresses come from the system setting "
                 "only",
                 address);
        return;
    }
    str_list parts = split_to_list(address, ':');
    auto it = parts.begin();
    str host, port;
    if (it != parts.end()) ++it;
    if (it != parts.end()) host = str_trim_left_char(*it++, '/');
    if (it != parts.end()) port = *it;
    str format = read_setting("cdr_format");
    call_log(r.domain, LOG_SOAP, 8, "The cdr format string is %s", format);
    str line = expand_cdr_format(format, r);
    // The level is tested first so that the log text is formatted only when it will be kept. The
    // logged line lacks the CRLF that is added for sending.
    if (call_log_enabled(r.domain, LOG_SOAP, 9))
        call_log_attached(r.domain, LOG_SOAP, 9,
                          str_format("SOAP: Send CDR to %s:%d", host, str_to_int(port)), line);
    send_plain(r.domain, host, str_to_int(port), line + str("\r\n"));
}
