// The SIP message parser: start line, headers into their fields, body into
// SDP descriptions and other parts. It fills every field it can read and
// records the first fault that makes the message unusable (sip_fault), so
// the transport can answer 400 or 505. Every value is a window on the
// received text; only folded header lines are copied.
#include "sip/sip_message_parse.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "base/framing.h"
#include "names/char_classes.h"
#include "sip/sip_message.h"

namespace {

bool is_blank_or_tab(char c) {
    return c == ' ' || c == '\t';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool equals_nocase(const str& s, const char* c) {
    return str_equals_nocase_cstr(s, c);
}

// Plain decimal digits, at least one, up to limit; a longer or larger
// number never wraps into a smaller one.
bool read_decimal(const char* d, int n, uint64_t limit, uint64_t& value) {
    value = 0;
    if (n == 0) return false;
    for (int i = 0; i < n; i++) {
        if (!is_digit(d[i])) return false;
        value = value * 10 + uint64_t(d[i] - '0');
        if (value > limit) return false;
    }
    return true;
}

bool read_decimal(const str& s, uint64_t limit, uint64_t& value) {
    return read_decimal(str_data(s), str_length(s), limit, value);
}

// The first line of the text; a line ends at CR, LF, CR LF or LF CR.
// terminator gets the bytes that ended it, which end every further line.
int first_line_end(const char* d, int n, int& next, char* terminator, int& terminator_length) {
    int pos = 0;
    while (pos < n && d[pos] != '\r' && d[pos] != '\n')
        pos++;
    int end = pos;
    terminator[0] = '\r';
    terminator[1] = '\n';
    terminator_length = 2;
    if (pos < n) {
        char c = d[pos++];
        terminator[0] = c;
        terminator_length = 1;
        if (pos < n && (d[pos] == '\r' || d[pos] == '\n') && d[pos] != c) {
            terminator[1] = d[pos++];
            terminator_length = 2;
        }
    }
    next = pos;
    return end;
}

// Lines of the header block, each ended by the start line's terminator
// only: a bare CR or LF elsewhere stays inside its line, where it is a
// control byte, and never starts a header of its own.
struct line_reader {
    const char* d;
    int n;
    int pos;
    char t0, t1;
    int terminator_length;

    bool at_end() const { return pos >= n; }
    // The window [start, end) of the next line; control tells whether it
    // holds a byte below 0x20 other than HTAB, or 0x7F.
    void next(int& start, int& end, bool& control) {
        start = pos;
        int from = pos;
        end = n;
        while (from < n) {
            const char* hit = (const char*)memchr(d + from, t0, n - from);
            if (!hit) break;
            int k = int(hit - d);
            if (terminator_length == 1 || (k + 1 < n && d[k + 1] == t1)) {
                end = k;
                pos = k + terminator_length;
                control = line_has_control(start, end);
                return;
            }
            from = k + 1;  // a stray CR or LF: part of the line
        }
        pos = n;
        control = line_has_control(start, end);
    }
    bool line_has_control(int start, int end) const {
        return first_control_byte(d + start, end - start, true) >= 0;
    }
};

// Control bytes are allowed only as quoted-pairs inside a quoted string
// (RFC 3261 25.1: "\" and any byte but CR and LF).
bool control_bytes_quoted(const char* d, int n) {
    bool quoted = false;
    for (int i = 0; i < n; i++) {
        unsigned char c = d[i];
        if (quoted && c == '\\' && i + 1 < n) {
            unsigned char next = d[i + 1];
            if (next == '\r' || next == '\n') return false;
            i++;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// The typed headers, long and compact names, in the order they are tried.
enum typed_header {
    h_from,
    h_to,
    h_call_id,
    h_cseq,
    h_content_type,
    h_content_length,
    h_contact,
    h_expires,
    h_route,
    h_record_route,
    h_path,
    h_via,
    h_max_forwards,
    h_other
};

const struct {
    const char* name;
    unsigned char length;
    typed_header header;
} typed_headers[] = {
    {"From", 4, h_from},
    {"f", 1, h_from},
    {"To", 2, h_to},
    {"t", 1, h_to},
    {"Call-Id", 7, h_call_id},
    {"i", 1, h_call_id},
    {"CSeq", 4, h_cseq},
    {"Content-Type", 12, h_content_type},
    {"c", 1, h_content_type},
    {"Content-Length", 14, h_content_length},
    {"l", 1, h_content_length},
    {"Contact", 7, h_contact},
    {"m", 1, h_contact},
    {"Expires", 7, h_expires},
    {"Route", 5, h_route},
    {"Record-Route", 12, h_record_route},
    {"path", 4, h_path},
    {"Via", 3, h_via},
    {"v", 1, h_via},
    {"Max-Forwards", 12, h_max_forwards},
};

// The names the fault reasons use.
const char* const header_names[] = {
    "From",    "To",    "Call-ID",      "CSeq", "Content-Type", "Content-Length", "Contact",
    "Expires", "Route", "Record-Route", "Path", "Via",          "Max-Forwards"};

typed_header header_kind(const char* d, int n) {
    for (const auto& h : typed_headers)
        if (h.length == n && strncasecmp(d, h.name, n) == 0) return h.header;
    return h_other;
}

typed_header header_kind(const str& name) {
    return header_kind(str_data(name), str_length(name));
}

void store_typed(sip_message& m, typed_header kind, const str& name, const str& value);
bool append_addresses(std::vector<sip_address>& list, const str& value);
void append_via_entries(std::vector<str>& list, const str& value);

// What the header loop keeps besides the message's fields.
struct parse_state {
    explicit parse_state(sip_message& message) : m(message) {}

    sip_message& m;
    unsigned seen = 0;            // bit per typed header met
    int64_t content_length = -1;  // -1: no header; -2: an unusable one
    int header_lines = 0;

    void fault(sip_fault f, const char* header = nullptr) {
        if (m.fault != sip_fault::none) return;
        m.fault = f;
        m.fault_header = header;
    }
    // Marks the header as met; a second value that differs from the first
    // is a conflict.
    void single(typed_header kind, const str& previous, const str& value) {
        single(kind, str_equals(previous, value));
    }
    void single(typed_header kind, bool same_as_before) {
        if ((seen & (1u << kind)) && !same_as_before)
            fault(sip_fault::conflicting_header, header_names[kind]);
        seen |= 1u << kind;
    }
};

// CSeq: a number up to 2^31 - 1, blanks, a method token, nothing after.
bool cseq_well_formed(const str& value, uint32_t& number) {
    const char* d = str_data(value);
    int n = str_length(value);
    int i = 0;
    while (i < n && is_digit(d[i]))
        i++;
    uint64_t v;
    if (!read_decimal(d, i, 0x7fffffff, v)) return false;
    number = uint32_t(v);
    int blanks = i;
    while (i < n && is_blank_or_tab(d[i]))
        i++;
    if (i == blanks) return false;
    int method = i;
    while (i < n && is_token_char(d[i]))
        i++;
    return i > method && i == n;
}

// Via: protocol name, version and transport around "/" (blanks allowed),
// blanks, the sent-by host (an IPv6 reference in brackets) with an optional
// port up to 65535, then parameters that all have names.
bool via_well_formed(const str& entry) {
    const char* d = str_data(entry);
    int n = str_length(entry);
    int i = 0;
    for (int field = 0; field < 3; field++) {
        while (i < n && is_blank_or_tab(d[i]))
            i++;
        int token = i;
        while (i < n && is_token_char(d[i]))
            i++;
        if (i == token) return false;
        while (i < n && is_blank_or_tab(d[i]))
            i++;
        if (field < 2) {
            if (i == n || d[i] != '/') return false;
            i++;
        }
    }
    int host = i;
    while (i < n && d[i] != ';' && !is_blank_or_tab(d[i]))
        i++;
    if (!host_port_well_formed(d + host, i - host)) return false;
    // Parameters as in a name-address; "received" may hold a bare IPv6
    // address (RFC 5118 4.5).
    return header_params_well_formed(d, n, i);
}

// Date: an RFC 1123 date in GMT (RFC 3261 20.17).
bool date_well_formed(const str& value) {
    int n = str_length(value);
    return n > 4 && memcmp(str_data(value) + n - 4, " GMT", 4) == 0;
}

bool has_inner_blank(const str& value) {
    const char* d = str_data(value);
    for (int i = 0, n = str_length(value); i < n; i++)
        if (is_blank_or_tab(d[i])) return true;
    return false;
}

// Checks one typed header's value and stores it.
void store_checked(parse_state& state, typed_header kind, const str& value) {
    sip_message& m = state.m;
    const char* name = kind < h_other ? header_names[kind] : nullptr;
    uint64_t number;
    switch (kind) {
        case h_from:
        case h_to: {
            sip_address& a = kind == h_from ? m.from : m.to;
            state.single(kind, a.text, value);
            if (!name_addr_well_formed(str_data(value), str_length(value)))
                state.fault(sip_fault::bad_header, name);
            sip_address_set(a, value);
            return;
        }
        case h_call_id:
            state.single(kind, m.call_id, value);
            if (str_is_empty(value) || has_inner_blank(value))
                state.fault(sip_fault::bad_header, name);
            m.call_id = value;
            return;
        case h_cseq: {
            uint32_t cseq = 0;
            bool valid = cseq_well_formed(value, cseq);
            if (!valid) cseq = 0;
            str method = str_field(value, 1, ' ');
            // Values are compared as read: number and method.
            state.single(kind, cseq == m.cseq && str_equals(method, m.cseq_method));
            if (!valid) state.fault(sip_fault::bad_header, name);
            m.cseq = cseq;
            m.cseq_method = method;
            return;
        }
        case h_max_forwards: {
            // An out-of-range value is kept when it fits, never wrapped.
            int32_t max_forwards = read_decimal(value, 0x7fffffff, number) ? int32_t(number) : 0;
            state.single(kind, max_forwards == m.max_forwards);
            if (!read_decimal(value, 255, number)) state.fault(sip_fault::bad_header, name);
            m.max_forwards = max_forwards;
            return;
        }
        case h_expires:
            if (!read_decimal(value, 0xffffffffull, number))
                state.fault(sip_fault::bad_header, name);
            m.expires = value;
            return;
        case h_content_length: {
            int64_t length = -2;
            if (read_decimal(value, default_max_message_length, number))
                length = int64_t(number);
            else
                state.fault(sip_fault::bad_content_length, name);
            if ((state.seen & (1u << kind)) && state.content_length != length)
                state.fault(sip_fault::conflicting_header, name);
            state.seen |= 1u << kind;
            state.content_length = length;
            return;
        }
        case h_via: {
            size_t first = m.via.size();
            append_via_entries(m.via, value);
            if (m.via.size() == first) state.fault(sip_fault::bad_header, name);
            for (size_t i = first; i < m.via.size(); i++)
                if (!via_well_formed(m.via[i])) state.fault(sip_fault::bad_header, name);
            state.seen |= 1u << kind;
            return;
        }
        case h_contact:
        case h_route:
        case h_record_route:
        case h_path: {
            std::vector<sip_address>& list = kind == h_contact        ? m.contact
                                             : kind == h_route        ? m.route
                                             : kind == h_record_route ? m.record_route
                                                                      : m.path;
            size_t first = list.size();
            // "Contact: *" removes every registration (RFC 3261 10.2.2).
            if (kind == h_contact && str_equals_cstr(value, "*")) {
                list.emplace_back(value);
                return;
            }
            if (!append_addresses(list, value) || list.size() == first)
                state.fault(sip_fault::bad_header, name);
            for (size_t i = first; i < list.size(); i++)
                if (!name_addr_well_formed(str_data(list[i].text), str_length(list[i].text)))
                    state.fault(sip_fault::bad_header, name);
            return;
        }
        default:
            store_typed(m, kind, str(), value);
            return;
    }
}

// One header in [start, end) of text: the name before the first colon and
// the value after the colons, both trimmed of blank, TAB, CR and LF. A line
// without colon or whose name is no token is refused and not stored.
void finish_header(parse_state& state, const str& text, int start, int end, bool control) {
    sip_message& m = state.m;
    const char* d = str_data(text);
    const char* colon = (const char*)memchr(d + start, ':', end - start);
    int name_start = start;
    int name_end = colon ? int(colon - d) : start;
    while (name_start < name_end && is_sip_blank(d[name_start]))
        name_start++;
    while (name_end > name_start && is_sip_blank(d[name_end - 1]))
        name_end--;
    typed_header kind = header_kind(d + name_start, name_end - name_start);
    // A typed header's name is a token already.
    bool name_is_token = name_end > name_start;
    for (int k = name_start; k < name_end && name_is_token && kind == h_other; k++)
        name_is_token = is_token_char(d[k]);
    if (!colon || !name_is_token) {
        state.fault(sip_fault::bad_header_line);
        return;
    }
    if (control && !control_bytes_quoted(d + start, end - start))
        state.fault(sip_fault::bad_header_line);
    if (++state.header_lines > max_header_lines) {
        state.fault(sip_fault::too_many, "Headers");
        return;
    }
    int i = int(colon - d);
    while (i < end && d[i] == ':')
        i++;
    int value_start = i, value_end = end;
    while (value_start < value_end && is_sip_blank(d[value_start]))
        value_start++;
    while (value_end > value_start && is_sip_blank(d[value_end - 1]))
        value_end--;
    str value = str_substr(text, value_start, value_end - value_start);
    if (kind != h_other) {
        store_checked(state, kind, value);
        return;
    }
    if (name_end - name_start == 4 && strncasecmp(d + name_start, "Date", 4) == 0 &&
        !date_well_formed(value))
        state.fault(sip_fault::bad_header, "Date");
    // Entries are copied when the list grows; most messages fit this.
    if (m.headers.capacity() == 0) m.headers.reserve(12);
    m.headers.push_back({str_substr(text, name_start, name_end - name_start), value});
}

// Request-Line: method, one blank, Request-URI, one blank, version (RFC
// 3261 7.1); the Request-URI follows the URI grammar and carries no
// headers.
void check_request_line(parse_state& state, const char* d, int n) {
    const char* first = (const char*)memchr(d, ' ', n);
    const char* last = (const char*)memrchr(d, ' ', n);
    if (!first || first == last || first == d) {
        state.fault(sip_fault::bad_request_line);
        return;
    }
    for (const char* p = d; p < first; p++)
        if (!is_token_char(*p)) {
            state.fault(sip_fault::bad_request_line);
            return;
        }
    const char* uri = first + 1;
    int uri_length = int(last - uri);
    const char* version = last + 1;
    int version_length = int(d + n - version);
    if (uri_length == 0 || *uri == ' ' || uri[uri_length - 1] == ' ' || version_length == 0) {
        state.fault(sip_fault::bad_request_line);
        return;
    }
    if (memchr(uri, ' ', uri_length) || !uri_text_well_formed(uri, uri_length, false, false)) {
        state.fault(sip_fault::bad_request_uri);
        return;
    }
    if (version_length == 7 && strncasecmp(version, "SIP/2.0", 7) == 0) return;
    if (version_length > 4 && strncasecmp(version, "SIP/", 4) == 0)
        state.fault(sip_fault::bad_version);
    else
        state.fault(sip_fault::bad_request_line);
}

// Status code: three digits from 100 to 699. A longer number reads as 0,
// never as a wrapped smaller one.
int32_t read_status(parse_state& state, const str& field) {
    uint64_t value;
    bool fits = read_decimal(field, 0x7fffffff, value);
    if (!fits || str_length(field) != 3 || value < 100 || value > 699)
        state.fault(sip_fault::bad_status);
    return fits ? int32_t(value) : 0;
}

str media_type_of(const str& content_type) {
    return trim_blanks(str_field(content_type, 0, ';'));
}

void store_body(parse_state& state, const str& body, const str& content_type, bool part) {
    sip_message& m = state.m;
    if (equals_nocase(media_type_of(content_type), "application/sdp")) {
        m.sdps.emplace_back(body);
        if (!sdp_well_formed(m.sdps.back())) state.fault(sip_fault::bad_body);
        if (m.from_peer && memmem(str_data(body), str_length(body), "{x-pre-", 7))
            state.fault(sip_fault::reserved_text);
        return;
    }
    if (part) {
        m.body_types.resize(m.bodies.size());
        m.body_types.push_back(content_type);
    }
    m.bodies.push_back(body);
}

// Where the next delimiter line ("--" and the boundary at the start of the
// body or after a line end) begins, from position from; the line end
// before it belongs to the delimiter (RFC 2046 5.1.1). -1 when none.
int find_delimiter(const char* d, int n, int from, const char* delimiter, int length,
                   int& line_start) {
    for (int at = from; at + length <= n;) {
        const void* hit = memmem(d + at, n - at, delimiter, length);
        if (!hit) return -1;
        int k = int((const char*)hit - d);
        if (k == 0) {
            line_start = 0;
            return 0;
        }
        if (d[k - 1] == '\n') {
            line_start = k >= 2 && d[k - 2] == '\r' ? k - 2 : k - 1;
            return k;
        }
        at = k + 1;
    }
    return -1;
}

void parse_multipart(parse_state& state, const str& body) {
    sip_message& m = state.m;
    str params = trim_blanks(str_rest(m.content_type, 1, ';'));
    str boundary = trim_blanks(find_param_value(params, "boundary", ';'));
    if (str_is_empty(boundary)) {
        // Without a boundary the body cannot be split; it stays whole.
        store_body(state, body, m.content_type, false);
        return;
    }
    str delimiter("--");
    str_append(delimiter, boundary);
    const char* d = str_data(body);
    int n = str_length(body);
    const char* dd = str_data(delimiter);
    int dl = str_length(delimiter);
    int line_start = 0;
    int at = find_delimiter(d, n, 0, dd, dl, line_start);
    int parts = 0;
    while (at >= 0) {
        int after = at + dl;
        if (after + 2 <= n && d[after] == '-' && d[after + 1] == '-') break;  // the close
        // Padding up to the end of the delimiter line.
        while (after < n && d[after] != '\r' && d[after] != '\n')
            after++;
        if (after < n && d[after] == '\r') after++;
        if (after < n && d[after] == '\n') after++;
        int next_line = 0;
        int next = find_delimiter(d, n, after, dd, dl, next_line);
        if (next < 0) break;
        if (++parts > max_address_entries) {
            state.fault(sip_fault::too_many, "Body Parts");
            return;
        }
        str part = str_substr(body, after, next_line - after);
        int split = str_find(part, str("\r\n\r\n"));
        str part_headers, part_body;
        if (str_length(part) >= 2 && str_char_at(part, 0) == '\r' && str_char_at(part, 1) == '\n') {
            part_body = str_from(part, 2);  // no header fields
        } else if (split < 0) {
            part_body = part;  // no header block: taken whole as a body
        } else {
            part_headers = str_left(part, split);
            part_body = str_from(part, split + 4);
        }
        // Header names are read without regard to case (RFC 2045); a part
        // without Content-Type is text/plain (RFC 2046 5.1).
        str type;
        const char* h = str_data(part_headers);
        int hn = str_length(part_headers);
        for (int k = first_control_byte(h, hn, true); k >= 0 && k < hn; k++)
            if (h[k] != '\r' && h[k] != '\n' && h[k] != '\t' &&
                ((unsigned char)h[k] < 0x20 || h[k] == 0x7f))
                state.fault(sip_fault::bad_body);
        for (int pos = 0; pos < hn;) {
            const char* e = (const char*)memchr(h + pos, '\n', hn - pos);
            int end = e ? int(e - h) : hn;
            str line = str_substr(part_headers, pos, end - pos);
            if (equals_nocase(trim_blanks(str_field(line, 0, ':')), "Content-Type"))
                type = trim_blanks(str_rest(line, 1, ':'));
            pos = end + 1;
        }
        store_body(state, part_body, type, true);
        at = next;
    }
}

}  // namespace

void sip_message_parse(sip_message& m) {
    parse_state state(m);
    if (str_is_empty(m.text)) {
        state.fault(sip_fault::bad_request_line);
        return;
    }
    const str& text = m.text;
    const char* d = str_data(text);
    int n = str_length(text);
    char terminator[2];
    int terminator_length;
    int body_start;
    int start_end = first_line_end(d, n, body_start, terminator, terminator_length);
    str start_line = str_left(text, start_end);
    m.method = str_field(start_line, 0, ' ');
    m.request = !str_equals_cstr(m.method, sip_version);
    if (m.request) {
        m.status = 0;
        uri_set(m.request_uri, str_field(start_line, 1, ' '));
        m.version = str_field(start_line, 2, ' ');
        if (first_control_byte(d, start_end, false) >= 0)
            state.fault(sip_fault::bad_request_line);
        else
            check_request_line(state, d, start_end);
    } else {
        m.status = read_status(state, str_field(start_line, 1, ' '));
        m.reason = trim_blanks(str_rest_set(start_line, 2, str_whitespace));
        if (first_control_byte(d, start_end, true) >= 0) state.fault(sip_fault::bad_status);
    }

    line_reader lines{d, n, body_start, terminator[0], terminator[1], terminator_length};
    // The pending header is a span of the text; only a folded one is
    // copied into its own buffer.
    int pending_start = 0, pending_end = 0;
    bool pending_control = false;
    str folded;
    auto finish_pending = [&]() {
        if (!str_is_empty(folded)) {
            finish_header(state, folded, 0, str_length(folded), pending_control);
            str_clear(folded);
        } else if (pending_end > pending_start) {
            finish_header(state, text, pending_start, pending_end, pending_control);
        }
        pending_control = false;
    };
    while (!lines.at_end()) {
        int a, b;
        bool control;
        lines.next(a, b, control);
        if (a == b) break;
        if (is_blank_or_tab(d[a])) {
            // A folded line continues the header after one blank, as the
            // line break and indentation stand for one blank.
            int k = a;
            while (k < b && is_blank_or_tab(d[k]))
                k++;
            if (k == b) continue;
            pending_control = pending_control || control;
            if (pending_end == pending_start) {
                pending_start = k;
                pending_end = b;
                continue;
            }
            if (str_is_empty(folded))
                folded = str_substr(text, pending_start, pending_end - pending_start);
            str_append_char(folded, ' ');
            str_append_bytes(folded, d + k, b - k);
            continue;
        }
        finish_pending();
        pending_start = a;
        pending_end = b;
        pending_control = control;
    }
    finish_pending();
    int header_end = lines.pos;

    // A request needs these headers (RFC 3261 8.1.1), a response all but
    // Max-Forwards.
    if (m.via.empty()) state.fault(sip_fault::missing_header, "Via");
    static const typed_header required[] = {h_from, h_to, h_call_id, h_cseq, h_max_forwards};
    for (typed_header kind : required)
        if (!(state.seen & (1u << kind)) && (m.request || kind != h_max_forwards))
            state.fault(sip_fault::missing_header, header_names[kind]);
    if (m.request && (state.seen & (1u << h_cseq)) && !str_equals(m.cseq_method, m.method))
        state.fault(sip_fault::cseq_mismatch);
    if (m.via.size() > max_via_entries) state.fault(sip_fault::too_many, "Via");
    if (m.contact.size() > max_address_entries) state.fault(sip_fault::too_many, "Contact");
    if (m.route.size() > max_address_entries || m.record_route.size() > max_address_entries ||
        m.path.size() > max_address_entries)
        state.fault(sip_fault::too_many, "Route");
    if (m.from_peer && memmem(d, header_end, "{x-pre-", 7)) state.fault(sip_fault::reserved_text);

    // The body: Content-Length bytes. A datagram without Content-Length
    // carries the rest of it (RFC 3261 18.3); over a stream the framing
    // has cut the message at the length.
    int remaining = n - lines.pos;
    bool datagram = m.transport.code == 1 || (m.from_peer && m.transport.code == 0);
    int64_t length = state.content_length;
    if (length == -1) length = datagram ? remaining : 0;
    if (length > remaining) {
        state.fault(sip_fault::bad_content_length);
        length = remaining;
    }
    if (length < 1) {
        m.bodies.clear();
        m.sdps.clear();
        return;
    }
    str body = str_substr(text, lines.pos, int(length));
    str media_type = str_field(m.content_type, 0, ';');
    if (equals_nocase(trim_blanks(str_field(media_type, 0, '/')), "multipart"))
        parse_multipart(state, body);
    else
        store_body(state, body, m.content_type, false);
}

void sip_message_parse_header_line(sip_message& m, const str& line) {
    sip_message_store_header(m, trim_blanks(str_field(line, 0, ':')),
                             trim_blanks(str_rest(line, 1, ':')));
}

void sip_message_store_header(sip_message& m, const str& name, const str& value) {
    store_typed(m, header_kind(name), name, value);
}

namespace {

void store_typed(sip_message& m, typed_header kind, const str& name, const str& value) {
    switch (kind) {
        case h_from:
            sip_address_set(m.from, value);
            break;
        case h_to:
            sip_address_set(m.to, value);
            break;
        case h_call_id:
            m.call_id = value;
            break;
        case h_cseq: {
            uint64_t number;
            str field = str_field(value, 0, ' ');
            m.cseq = read_decimal(field, 0xffffffffull, number) ? uint32_t(number) : 0;
            m.cseq_method = str_field(value, 1, ' ');
            break;
        }
        case h_content_type:
            m.content_type = value;
            break;
        case h_content_length:
            break;
        case h_contact:
            parse_address_list(m.contact, value);
            break;
        case h_expires:
            m.expires = value;
            break;
        case h_route:
            parse_address_list(m.route, value);
            break;
        case h_record_route:
            parse_address_list(m.record_route, value);
            break;
        case h_path:
            parse_address_list(m.path, value);
            break;
        case h_via:
            add_via_values(m.via, value);
            break;
        case h_max_forwards: {
            uint64_t number;
            m.max_forwards = read_decimal(value, 0x7fffffff, number) ? int32_t(number) : 0;
            break;
        }
        case h_other:
            if (!str_is_empty(name)) m.headers.push_back({name, value});
            break;
    }
}

// Pieces of a Via value at commas outside quoted strings, trimmed; empty
// pieces are skipped, their neighbours kept.
void append_via_entries(std::vector<str>& list, const str& value) {
    append_list_items(list, value, ',', true);
}

// The name-addresses of one value; false when it ends inside a quoted
// string or angle brackets (that last item is lost).
bool append_addresses(std::vector<sip_address>& list, const str& value) {
    const char* d = str_data(value);
    int n = str_length(value);
    bool quoted = false, bracketed = false, escaped = false;
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n) {
            char c = d[i];
            if (quoted) {
                if (c == '"' && !escaped) quoted = false;
                escaped = c == '\\' && !escaped;
                continue;
            }
            if (bracketed) {
                if (c == '>') bracketed = false;
                continue;
            }
            if (c == '"') {
                quoted = true;
                escaped = false;
                continue;
            }
            if (c == '<') {
                bracketed = true;
                continue;
            }
            if (c != ',') continue;
        } else if (quoted || bracketed) {
            return false;
        }
        str item = trim_blanks(str_substr(value, start, i - start));
        if (!str_is_empty(item)) list.emplace_back(item);
        start = i + 1;
    }
    return true;
}

}  // namespace

void add_via_values(std::vector<str>& list, const str& value) {
    append_via_entries(list, value);
}

void parse_address_list(std::vector<sip_address>& list, const str& value) {
    append_addresses(list, value);
}
