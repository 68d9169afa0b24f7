// Leg record delivery: the address list, the scheme table, and the SOAP,
// JSON and mail forms; the file and line forms are record_files'.
#include "calls/records/leg_delivery.h"

#include <unistd.h>

#include <climits>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/records/leg_records.h"
#include "calls/records/record_files.h"
#include "calls/records/record_mail.h"
#include "crypto/md5.h"
#include "link/common/envelope.h"
#include "net/web_client.h"
#include "store/settings_registry.h"

namespace {

enum class form { soap, json, mail, file, line };
enum class legs_taken { every, trunk, trunk_out, trunk_in };

struct scheme_entry {
    const char* scheme;
    form f;
    legs_taken legs;
    const char* target;  // what the rest is put after, for posts
};

const scheme_entry schemes[] = {
    {"soap", form::soap, legs_taken::every, "http://"},
    {"http", form::soap, legs_taken::every, "http://"},
    {"soaps", form::soap, legs_taken::every, "https://"},
    {"https", form::soap, legs_taken::every, "https://"},
    {"json", form::json, legs_taken::every, "http://"},
    {"jsons", form::json, legs_taken::every, "https://"},
    {"mailto", form::mail, legs_taken::every, ""},
    {"file", form::file, legs_taken::every, ""},
    {"filet", form::file, legs_taken::trunk, ""},
    {"fileto", form::file, legs_taken::trunk_out, ""},
    {"fileti", form::file, legs_taken::trunk_in, ""},
    {"cdr", form::line, legs_taken::every, ""},
    {"trunk", form::line, legs_taken::trunk, ""},
    {"trunkout", form::line, legs_taken::trunk_out, ""},
    {"trunkin", form::line, legs_taken::trunk_in, ""},
};

bool takes_leg(legs_taken legs, const leg_record& r) {
    bool trunk = !str_is_empty(r.trunk);
    switch (legs) {
        case legs_taken::every:
            return true;
        case legs_taken::trunk:
            return trunk;
        case legs_taken::trunk_out:
            return trunk && !r.inbound;
        case legs_taken::trunk_in:
            return trunk && r.inbound;
    }
    return false;
}

str timestamp_of(const str& time_text, const str& zone) {
    return format_timestamp(whole_seconds(time_text), zone);
}

str datetime_of(const str& time_text, const str& zone) {
    return format_datetime(whole_seconds(time_text), zone);
}

int rounded_seconds(const str& milliseconds) {
    return (str_to_int(milliseconds) + 500) / 1000;
}

str account_address_of(const str& account) {
    int id = str_to_int(account);
    return id ? get_account_address(id) : str();
}

const str gmt("GMT");

void log_post(const leg_record& r, const str& url, const str& text) {
    if (!call_log_enabled(r.domain, LOG_SOAP, 9)) return;
    call_log_attached(r.domain, LOG_SOAP, 9, str_format("SOAP: Store CDR in %s", url), text);
}

void on_leg_cdr_posted(const str&, const str&, const str&, int, const str&,
                       const http_header_list&) {}

void post_leg_cdr(const leg_record& r, const str& url, const str& body, const str& headers) {
    log_post(r, url, body);
    str scheme, address, path;
    split_url(url, scheme, address, path);
    start_web_request(r.domain, str_from_int(r.call), scheme, address, path, str("POST"), body,
                      headers, on_leg_cdr_posted, 15000, 15000);
}

void add_element(str& out, const char* name, const str& text, bool escape = true) {
    str_append(out, str_format("<%S>", name));
    str_append(out, escape ? xml_escape(text) : text);
    str_append(out, str_format("</%S>", name));
}

void mail_leg_cdr(const leg_record& r, const str& recipients) {
    if (!record_mail_hooks.send_record_mail) return;
    std::vector<record_mail_part> parts = {{str("text/plain"), format_leg_mail_text(r)},
                                           {str("text/plain"), r.report}};
    record_mail_hooks.send_record_mail(0, recipients,
                                       str_format("Trunk CDR for call with %s", r.remote), parts);
}

}  // namespace

cdr_address split_cdr_address(const str& word) {
    cdr_address a;
    a.whole = word;
    int colon = str_find(word, str(":"));
    if (colon < 0) {
        a.scheme = str_lower(word);
        return a;
    }
    a.scheme = str_lower(str_left(word, colon));
    int n = str_length(word), i = colon;
    while (i < n && str_char_at(word, i) == ':')
        i++;
    while (i < n && str_char_at(word, i) == '/')
        i++;
    a.rest = str_from(word, i);
    return a;
}

std::vector<cdr_address> cdr_addresses(int domain_id) {
    std::vector<cdr_address> out;
    const std::pair<str, bool> lists[] = {
        {get_domain_setting(domain_id, str("cdr_adr")), true},
        {read_setting("soap_cdr_adr"), false},
    };
    for (const auto& [list, from_domain] : lists)
        for (const str& word : split_to_list(str_trim(list, str(" \t\r\n")), ' ')) {
            str item = str_trim(word, str(" \t\r\n"));
            if (str_is_empty(item)) continue;
            cdr_address a = split_cdr_address(item);
            a.from_domain = from_domain;
            out.push_back(a);
        }
    return out;
}

const str& installation_id() {
    static const str id = [] {
        char host[256] = {}, folder[PATH_MAX] = {};
        gethostname(host, sizeof host - 1);
        if (!getcwd(folder, sizeof folder)) folder[0] = 0;
        return md5_hex(str_format("%s %s", str(host), str(folder)));
    }();
    return id;
}

str hours_minutes_seconds(int64_t seconds) {
    return str_format("%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60),
                      int(seconds % 60));
}

str format_leg_soap(const leg_record& r) {
    str zone = get_domain_timezone(r.domain);
    bool connected = !str_is_empty(r.connect);
    str b("<sns:CDR>");
    add_element(b, "PrimaryCallID", r.primary_id);
    add_element(b, "CallID", r.leg_call_id);
    add_element(b, "From", r.from);
    add_element(b, "To", r.to);
    add_element(b, "Direction", str(r.inbound ? "I" : "O"));
    add_element(b, "Type", r.type);
    if (!str_is_empty(r.serving_account))
        add_element(b, "AccountNumber", account_address_of(r.serving_account));
    add_element(b, "RemoteParty", r.remote);
    add_element(b, "LocalParty", r.local);
    add_element(b, "TrunkName", r.trunk_name);
    add_element(b, "TrunkID", r.trunk, false);
    if (!str_is_empty(r.cost)) add_element(b, "Cost", r.cost);
    if (!str_is_empty(r.cmc)) add_element(b, "CMC", r.cmc);
    add_element(b, "Domain", get_domain_name(r.domain));
    add_element(b, "LocalTime", timestamp_of(r.start, zone));
    add_element(b, "TimeStart", timestamp_of(r.start, gmt));
    if (!str_is_empty(r.ring_ms))
        add_element(b, "RingDuration", str_from_int(rounded_seconds(r.ring_ms)));
    if (!str_is_empty(r.hold_ms))
        add_element(b, "HoldDuration", str_from_int(rounded_seconds(r.hold_ms)));
    if (r.extension) add_element(b, "Extension", get_account_address(r.extension));
    if (connected) {
        add_element(b, "TimeConnected", timestamp_of(r.connect, gmt));
        add_element(b, "DurationHHMMSS", hours_minutes_seconds(r.talk_seconds));
        add_element(b, "Duration", str_format("%d", int(r.talk_seconds)));
    }
    add_element(b, "TimeEnd", timestamp_of(r.end, gmt));
    if (!str_is_empty(r.source)) add_element(b, "IPAdr", r.source);
    if (!str_is_empty(r.idle)) add_element(b, "IdleDuration", r.idle, false);
    if (!str_is_empty(r.recordings)) add_element(b, "RecordLocation", r.recordings);
    if (!str_is_empty(r.recording_users)) add_element(b, "RecordUser", r.recording_users);
    if (!str_is_empty(r.report)) add_element(b, "Quality", r.report);
    str_append_cstr(b, "</sns:CDR>");
    return soap_envelope(b);
}

str format_leg_json(const leg_record& r) {
    str zone = get_domain_timezone(r.domain);
    bool connected = !str_is_empty(r.connect);
    const std::pair<const char*, str> members[] = {
        {"System", installation_id()},
        {"PrimaryCallID", r.primary_id},
        {"CallID", r.leg_call_id},
        {"From", r.from},
        {"To", r.to},
        {"Direction", str(r.inbound ? "I" : "O")},
        {"RemoteParty", r.remote},
        {"LocalParty", r.local},
        {"TrunkName", r.trunk_name},
        {"TrunkID", r.trunk},
        {"Cost", r.cost},
        {"CMC", r.cmc},
        {"Domain", get_domain_name(r.domain)},
        {"TimeStart", datetime_of(r.start, gmt)},
        {"TimeConnected", connected ? datetime_of(r.connect, gmt) : str()},
        {"TimeEnd", datetime_of(r.end, gmt)},
        {"LocalTime", datetime_of(r.start, zone)},
        {"DurationHHMMSS", hours_minutes_seconds(r.talk_seconds)},
        {"Duration", str_format("%d", int(r.talk_seconds))},
        {"RecordLocation", r.recordings},
        {"RecordUsers", r.recording_users},
        {"Type", r.type},
        {"Extension", r.extension ? get_account_user(r.extension) : str()},
        {"IdleDuration", r.idle},
        {"RingDuration", str_from_int(rounded_seconds(r.ring_ms))},
        {"HoldDuration", str_from_int(rounded_seconds(r.hold_ms))},
        {"IvrDuration", str_from_int(rounded_seconds(r.wait_ms))},
        {"AccountNumber",
         str_to_int(r.serving_account) ? get_account_user(str_to_int(r.serving_account)) : str()},
        {"IPAdr", r.source},
        {"Quality", r.report},
    };
    str out("{\"action\":\"call-data-record\",");
    size_t n = sizeof members / sizeof members[0];
    for (size_t i = 0; i < n; i++) {
        str_append_cstr(out, "\r\n");
        str_append(out, str_format("\"%s\":%j", str(members[i].first), members[i].second));
        str_append_cstr(out, i + 1 < n ? "," : "}");
    }
    return out;
}

str format_leg_mail_text(const leg_record& r) {
    str zone = get_domain_timezone(r.domain);
    int threshold = str_to_int(read_setting("mos_threshold"));
    str t;
    auto line = [&t](const char* name, const str& value) {
        str_append(t, str_format("%s: %s\r\n", str(name), value));
    };
    if (r.mos < threshold) str_append_cstr(t, "Alert: true\r\n");
    line("From", r.from);
    line("To", r.to);
    line("Primary-CID", r.primary_id);
    line("Call-ID", r.leg_call_id);
    line("Direction", str(r.inbound ? "I" : "O"));
    line("Type", r.type);
    line("Remote", r.remote);
    line("Local", r.local);
    line("TrunkName", r.trunk_name);
    line("TrunkID", r.trunk);
    line("Domain", get_domain_name(r.domain));
    line("LocalTime", timestamp_of(r.start, zone));
    line("Start", timestamp_of(r.start, gmt));
    if (!str_is_empty(r.connect)) {
        line("Connect", timestamp_of(r.connect, gmt));
        line("DurationHHMMSS", hours_minutes_seconds(r.talk_seconds));
        line("DurationSec", str_format("%d", int(r.talk_seconds)));
    }
    line("End", timestamp_of(r.end, gmt));
    const std::pair<const char*, str> optional[] = {
        {"AccountNumber", r.serving_account},
        {"Cost", r.cost},
        {"IPAdr", r.source},
        {"RecordLocation", r.recordings},
        {"RecordUsers", r.recording_users},
        {"CMC", r.cmc},
    };
    for (const auto& [name, value] : optional)
        if (!str_is_empty(value)) line(name, value);
    return t;
}

void deliver_leg_cdr(const leg_record& r) {
    for (const cdr_address& a : cdr_addresses(r.domain)) {
        const scheme_entry* entry = nullptr;
        for (const scheme_entry& s : schemes)
            if (str_equals_cstr(a.scheme, s.scheme)) entry = &s;
        if (!entry || !takes_leg(entry->legs, r)) continue;
        switch (entry->f) {
            case form::soap:
                post_leg_cdr(r, str(entry->target) + a.rest, format_leg_soap(r),
                             str("SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n"));
                break;
            case form::json:
                post_leg_cdr(r, str(entry->target) + a.rest, format_leg_json(r),
                             str("Content-Type: application/json\r\n"));
                break;
            case form::mail:
                mail_leg_cdr(r, a.rest);
                break;
            case form::file:
                deliver_cdr_file(a.rest, r, a.from_domain);
                break;
            case form::line:
                deliver_cdr_line(a.whole, r, a.from_domain);
                break;
        }
    }
}
