// The SIP request or response of the server half: its record, constructors,
// header access, the same-transaction test, method names and transport codes.
#include "sip/sip_message.h"

#include <strings.h>

#include "base/keywords.h"
#include "base/log.h"
#include "names/char_classes.h"
#include "sip/sip_message_parse.h"

const char* const sip_methods[18] = {"INVITE",    "ACK",    "CANCEL",   "BYE",     "PRACK",
                                     "UPDATE",    "REFER",  "INFO",     "MESSAGE", "PUBLISH",
                                     "SUBSCRIBE", "NOTIFY", "REGISTER", "OPTIONS", "DISCOVER",
                                     "LOG",       "PING",   "SERVICE"};
const char sip_version[] = "SIP/2.0";

transport_code transport_from_text(const str& text) {
    transport_code t;
    if (str_equals_nocase_cstr(text, "udp"))
        t.code = 1;
    else if (str_equals_nocase_cstr(text, "tcp"))
        t.code = 2;
    else if (str_equals_nocase_cstr(text, "tls"))
        t.code = 3;
    return t;
}

str transport_to_text(transport_code t) {
    switch (t.code) {
        case 1:
            return kw_udp;
        case 2:
            return kw_tcp;
        case 3:
            return kw_tls;
        default:
            return str();
    }
}

sip_message::sip_message()
    : request(false),
      status(0),
      cseq(0),
      max_forwards(70),
      local_response(false),
      invite_branch(false),
      challenges_answered(0),
      strict_route(false),
      authenticated(false),
      transaction_timeout(0),
      call_port_index(-1),
      domain_id(0),
      from_peer(false),
      fault(sip_fault::none),
      fault_header(nullptr) {
    source.port = 0;
}

sip_message::sip_message(const str& wire_text) : sip_message() {
    text = wire_text;
    sip_message_parse(*this);
}

sip_message::sip_message(int status_code, const str& reason_text, const sip_message& r)
    : sip_message() {
    static const str version_text(sip_version);
    status = status_code;
    reason = reason_text;
    method = version_text;
    from = r.from;
    to = r.to;
    call_id = r.call_id;
    cseq = r.cseq;
    cseq_method = r.cseq_method;
    via = r.via;
    record_route = r.record_route;
    path = r.path;
    connection = r.connection;
    call_port_index = r.call_port_index;
    domain_id = r.domain_id;
    max_forwards = 0;
}

sip_message::sip_message(const str& method_name, const sip_address& from_address,
                         const sip_address& to_address, const str& call_id_text,
                         const str& cseq_method_name)
    : sip_message() {
    request = true;
    method = method_name;
    from = from_address;
    to = to_address;
    call_id = call_id_text;
    cseq_method = str_is_empty(cseq_method_name) ? method_name : cseq_method_name;
}

namespace {

bool name_matches(const str& entry, const char* name, const char* compact) {
    return str_equals_nocase_cstr(entry, name) || str_equals_nocase_cstr(entry, compact);
}

bool is_one_of(const char* name, const char* a, const char* b) {
    return strcasecmp(name, a) == 0 || (b && strcasecmp(name, b) == 0);
}

// Fields of a value: runs of the separator count as one, a piece also ends
// at CR or LF, the first empty piece ends the list.
void append_split(std::vector<str>& out, const str& value, char separator) {
    const char* d = str_data(value);
    int n = str_length(value);
    int i = 0;
    while (true) {
        while (i < n && d[i] == separator)
            i++;
        int start = i;
        while (i < n && d[i] != separator && d[i] != '\r' && d[i] != '\n')
            i++;
        if (i == start) return;
        out.push_back(str_substr(value, start, i - start));
        // A piece cut at a line end ends the value.
        if (i < n && d[i] != separator) return;
    }
}

}  // namespace

str sip_message_get_header(const sip_message& m, const char* name, const char* compact) {
    for (const header_pair& h : m.headers)
        if (name_matches(h.name, name, compact)) return h.value;
    return str();
}

std::vector<str> sip_message_get_header_list(const sip_message& m, const char* name,
                                             const char* compact, bool split, char separator) {
    std::vector<str> out;
    for (const header_pair& h : m.headers) {
        if (!name_matches(h.name, name, compact)) continue;
        if (split)
            append_split(out, h.value, separator);
        else
            out.push_back(h.value);
    }
    return out;
}

std::vector<header_pair> sip_message_get_header_pairs(const sip_message& m, const char* name,
                                                      const char* compact) {
    std::vector<header_pair> out;
    for (const header_pair& h : m.headers)
        if (name_matches(h.name, name, compact)) out.push_back(h);
    return out;
}

namespace {

void remove_matching(sip_message& m, const str& name, const char* compact) {
    std::vector<header_pair> kept;
    kept.reserve(m.headers.size());
    for (header_pair& h : m.headers)
        if (!str_equals_nocase(h.name, name) && !str_equals_nocase_cstr(h.name, compact))
            kept.push_back(h);
    m.headers.swap(kept);
}

}  // namespace

void sip_message_set_header(sip_message& m, const str& name, const str& value) {
    sip_message_set_header(m, name, "", value);
}

void sip_message_set_header(sip_message& m, const str& name, const char* compact,
                            const str& value) {
    remove_matching(m, name, compact);
    m.headers.push_back({name, value});
}

void sip_message_set_header_values(sip_message& m, const str& name, const char* compact,
                                   const std::vector<str>& values) {
    remove_matching(m, name, compact);
    for (const str& v : values)
        m.headers.push_back({name, v});
}

void sip_message_add_header(sip_message& m, const str& name, const str& value) {
    m.headers.push_back({name, value});
}

void sip_message_add_header_values(sip_message& m, const str& name,
                                   const std::vector<str>& values) {
    for (const str& v : values)
        m.headers.push_back({name, v});
}

void sip_message_remove_header(sip_message& m, const char* name, const char* compact) {
    remove_matching(m, str(name), compact);
}

str sip_message_header_value(sip_message& m, const char* name) {
    if (is_one_of(name, "From", "f")) return sip_address_get_text(m.from);
    if (is_one_of(name, "To", "t")) return sip_address_get_text(m.to);
    if (is_one_of(name, "Call-Id", "i")) return m.call_id;
    if (is_one_of(name, "CSeq", nullptr)) {
        str out = str_from_unsigned(m.cseq);
        str_append_char(out, ' ');
        str_append(out, m.cseq_method);
        return out;
    }
    if (is_one_of(name, "Content-Type", "c")) return m.content_type;
    if (is_one_of(name, "Content-Length", "l") || is_one_of(name, "Contact", "m") ||
        is_one_of(name, "Route", nullptr) || is_one_of(name, "Record-Route", nullptr) ||
        is_one_of(name, "Via", "v"))
        return str();
    if (is_one_of(name, "Expires", nullptr)) return m.expires;
    if (is_one_of(name, "Max-Forwards", nullptr)) return str_from_int(m.max_forwards);
    return sip_message_get_header(m, name, "");
}

namespace {

std::vector<str> printed_uris(std::vector<sip_address>& list) {
    std::vector<str> out;
    out.reserve(list.size());
    for (sip_address& a : list)
        out.push_back(uri_print(sip_address_uri(a)));
    return out;
}

}  // namespace

std::vector<str> sip_message_header_values(sip_message& m, const char* name) {
    static const char* const single[] = {"From", "f",       "To",           "t", "Call-Id",
                                         "i",    "CSeq",    "Content-Type", "c", "Content-Length",
                                         "l",    "Expires", "Max-Forwards"};
    for (const char* s : single)
        if (is_one_of(name, s, nullptr)) return {sip_message_header_value(m, name)};
    if (is_one_of(name, "Contact", "m")) return printed_uris(m.contact);
    if (is_one_of(name, "Route", nullptr)) return printed_uris(m.route);
    if (is_one_of(name, "Record-Route", nullptr)) return printed_uris(m.record_route);
    if (is_one_of(name, "path", nullptr)) return printed_uris(m.path);
    if (is_one_of(name, "Via", "v")) return m.via;
    if (is_one_of(name, "Proxy-Authorization", "Authorization"))
        return sip_message_get_header_list(m, name, "", false, ',');
    return sip_message_get_header_list(m, name, "", true, ',');
}

void sip_message_clear(sip_message& m) {
    str_clear(m.text);
    str_clear(m.method);
    sip_address_clear(m.from);
    sip_address_clear(m.to);
    str_clear(m.call_id);
    str_clear(m.cseq_method);
    str_clear(m.expires);
    str_clear(m.reason);
    uri_clear(m.request_uri);
    str_clear(m.version);
    m.via.clear();
    m.route.clear();
    m.record_route.clear();
    m.path.clear();
    m.contact.clear();
    str_clear(m.content_type);
    m.bodies.clear();
    m.body_types.clear();
    m.sdps.clear();
    m.headers.clear();
    m.cseq = 0;
    m.status = 0;
    m.fault = sip_fault::none;
    m.fault_header = nullptr;
}

void sip_message_parse_received(sip_message& m, const str& text, transport_code transport) {
    m.text = text;
    m.transport = transport;
    m.from_peer = true;
    sip_message_parse(m);
}

int sip_fault_status(const sip_message& m) {
    if (m.fault == sip_fault::none) return 0;
    return m.fault == sip_fault::bad_version ? 505 : 400;
}

str sip_fault_reason(const sip_message& m) {
    const char* header = m.fault_header ? m.fault_header : "Header";
    switch (m.fault) {
        case sip_fault::none:
            return str();
        case sip_fault::bad_request_line:
            return str("Bad Request-Line");
        case sip_fault::bad_version:
            return str("Version Not Supported");
        case sip_fault::bad_request_uri:
            return str("Bad Request-URI");
        case sip_fault::bad_status:
            return str("Bad Status-Code");
        case sip_fault::bad_header_line:
            return str("Bad Header Line");
        case sip_fault::reserved_text:
            return str("Reserved Text In Header");
        case sip_fault::missing_header:
            return str("Missing ") + str(header);
        case sip_fault::conflicting_header:
            return str("Conflicting ") + str(header);
        case sip_fault::bad_header:
            return str("Bad ") + str(header);
        case sip_fault::cseq_mismatch:
            return str("CSeq Method Mismatch");
        case sip_fault::too_many:
            return str("Too Many ") + str(header);
        case sip_fault::bad_content_length:
            return str("Bad Content-Length");
        case sip_fault::bad_body:
            return str("Bad Session Description");
    }
    return str("Bad Request");
}

bool sip_message_is_empty(const sip_message& m) {
    return m.request ? str_is_empty(m.method) : m.status == 0;
}

void sip_message_set_text(sip_message& m, const str& text) {
    m.text = text;
    sip_message_parse(m);
}

bool sip_message_same_transaction(sip_message& a, sip_message& b) {
    if (a.request != b.request) return false;
    if (a.request) {
        return uri_equals(a.request_uri, b.request_uri) && a.via.size() == b.via.size() &&
               a.route.size() == b.route.size() && str_equals(a.call_id, b.call_id) &&
               str_equals(sip_address_get_tag(a.from), sip_address_get_tag(b.from)) &&
               str_equals(sip_address_get_tag(a.to), sip_address_get_tag(b.to)) &&
               a.cseq == b.cseq && str_equals(a.cseq_method, b.cseq_method) &&
               str_equals(a.method, b.method);
    }
    if (a.status != b.status || a.cseq != b.cseq || !str_equals(a.call_id, b.call_id) ||
        !str_equals(a.cseq_method, b.cseq_method) || a.via.size() != b.via.size())
        return false;
    if (a.via.empty()) {
        log_format(LOG_SIP, 2, "Message without via!");
        return false;
    }
    str branch_a = find_param_value(str_rest(a.via[0], 1, ';'), "branch", ';');
    str branch_b = find_param_value(str_rest(b.via[0], 1, ';'), "branch", ';');
    return str_equals(branch_a, branch_b) &&
           str_equals(sip_address_get_tag(a.from), sip_address_get_tag(b.from)) &&
           str_equals(sip_address_get_tag(a.to), sip_address_get_tag(b.to)) &&
           str_equals(sip_message_get_header(a, "RSeq"), sip_message_get_header(b, "RSeq"));
}
