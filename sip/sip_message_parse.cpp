// The lenient SIP message parser: start line, headers into their fields,
// body into SDP descriptions and other parts. Every value is a window on the
// received text; only folded header lines are copied.
#include "sip/sip_message_parse.h"

#include <strings.h>

#include <cstring>

#include "sip/char_classes.h"
#include "sip/sip_message.h"

namespace {

// Cursor over the text; a line ends at CR, LF, CR LF or LF CR.
struct line_reader {
    const char* d;
    int n;
    int pos;

    bool at_end() const { return pos >= n; }
    // Returns the window [start, end) of the next line.
    void next(int& start, int& end) {
        start = pos;
        while (pos < n && d[pos] != '\r' && d[pos] != '\n')
            pos++;
        end = pos;
        if (pos < n) {
            char c = d[pos++];
            if (pos < n && (d[pos] == '\r' || d[pos] == '\n') && d[pos] != c) pos++;
        }
    }
};

bool is_blank_or_tab(char c) {
    return c == ' ' || c == '\t';
}

bool equals_nocase(const str& s, const char* c) {
    return str_equals_nocase_cstr(s, c);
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

typed_header header_kind(const char* d, int n) {
    for (const auto& h : typed_headers)
        if (h.length == n && strncasecmp(d, h.name, n) == 0) return h.header;
    return h_other;
}

typed_header header_kind(const str& name) {
    return header_kind(str_data(name), str_length(name));
}

void store_typed(sip_message& m, typed_header kind, const str& name, const str& value);

// One header in [start, end) of text. Name: field 0 with ":" as separator,
// value: the rest from field 1, both trimmed of blank, TAB, CR and LF. Only
// the value and, for an untyped header, the name become windows.
void finish_header(sip_message& m, const str& text, int start, int end, int& content_length) {
    const char* d = str_data(text);
    int i = start;
    while (i < end && d[i] == ':')
        i++;
    int name_start = i;
    while (i < end && d[i] != ':' && d[i] != '\r' && d[i] != '\n')
        i++;
    int name_end = i;
    while (i < end && d[i] != ':')
        i++;
    while (i < end && d[i] == ':')
        i++;
    int value_start = i, value_end = end;
    while (name_start < name_end && is_sip_blank(d[name_start]))
        name_start++;
    while (name_end > name_start && is_sip_blank(d[name_end - 1]))
        name_end--;
    while (value_start < value_end && is_sip_blank(d[value_start]))
        value_start++;
    while (value_end > value_start && is_sip_blank(d[value_end - 1]))
        value_end--;
    typed_header kind = header_kind(d + name_start, name_end - name_start);
    str value = str_substr(text, value_start, value_end - value_start);
    if (kind == h_content_length)
        content_length = str_to_int(value);
    else if (kind != h_other)
        store_typed(m, kind, str(), value);
    else if (name_end > name_start) {
        // Entries are copied when the list grows; most messages fit this.
        if (m.headers.capacity() == 0) m.headers.reserve(12);
        m.headers.push_back({str_substr(text, name_start, name_end - name_start), value});
    }
}

str media_type_of(const str& content_type) {
    return trim_blanks(str_field(content_type, 0, ';'));
}

void store_body(sip_message& m, const str& body, const str& content_type) {
    if (equals_nocase(media_type_of(content_type), "application/sdp"))
        m.sdps.emplace_back(body);
    else
        m.bodies.push_back(body);
}

// The parts of a multipart body, cut at each "--" followed by the boundary.
std::vector<str> split_multipart(const str& body, const str& boundary) {
    std::vector<str> parts;
    str delimiter("--");
    str_append(delimiter, boundary);
    const char* d = str_data(body);
    int n = str_length(body);
    int dl = str_length(delimiter);
    const char* dd = str_data(delimiter);
    auto find = [&](int from) -> int {
        const void* hit = from <= n ? memmem(d + from, n - from, dd, dl) : nullptr;
        return hit ? int((const char*)hit - d) : -1;
    };
    int first = find(0);
    if (first < 0) return parts;
    if (first > 0) parts.push_back(str_left(body, first));
    int pos = first;
    while (pos >= 0) {
        int after = pos + dl;
        if (after + 2 <= n && d[after] == '-' && d[after + 1] == '-') break;
        if (after + 2 <= n && d[after] == '\r' && d[after + 1] == '\n') after += 2;
        int next = find(after);
        if (next < 0) break;
        parts.push_back(str_substr(body, after, next - after));
        pos = next;
    }
    return parts;
}

void parse_multipart(sip_message& m, const str& body) {
    str params = trim_blanks(str_rest(m.content_type, 1, ';'));
    str boundary = trim_blanks(find_param_value(params, "boundary", ';'));
    for (const str& part : split_multipart(body, boundary)) {
        int split = str_find(part, str("\r\n\r\n"));
        // A part without a header block is taken whole as a body.
        str part_headers = split < 0 ? str() : str_left(part, split);
        str part_body = split < 0 ? part : str_from(part, split + 4);
        line_reader lines{str_data(part_headers), str_length(part_headers), 0};
        while (!lines.at_end()) {
            int a, b;
            lines.next(a, b);
            str line = str_substr(part_headers, a, b - a);
            if (str_equals_cstr(trim_blanks(str_field(line, 0, ':')), "Content-Type"))
                m.content_type = trim_blanks(str_rest(line, 1, ':'));
        }
        store_body(m, part_body, m.content_type);
    }
}

}  // namespace

void sip_message_parse(sip_message& m) {
    if (str_is_empty(m.text)) return;
    const str& text = m.text;
    line_reader lines{str_data(text), str_length(text), 0};
    int a, b;
    lines.next(a, b);
    str start_line = str_substr(text, a, b - a);
    m.method = str_field(start_line, 0, ' ');
    m.request = !str_equals_cstr(m.method, sip_version);
    if (m.request) {
        m.status = 0;
        uri_set(m.request_uri, str_field(start_line, 1, ' '));
        m.version = str_field(start_line, 2, ' ');
    } else {
        m.status = str_to_int(str_field(start_line, 1, ' '));
        m.reason = trim_blanks(str_rest_set(start_line, 2, str_whitespace));
    }

    // The pending header is a span of the text; only a folded one is
    // copied into its own buffer.
    int pending_start = 0, pending_end = 0;
    str folded;
    int content_length = 0;
    auto finish_pending = [&]() {
        if (!str_is_empty(folded)) {
            finish_header(m, folded, 0, str_length(folded), content_length);
            str_clear(folded);
        } else if (pending_end > pending_start) {
            finish_header(m, text, pending_start, pending_end, content_length);
        }
    };
    while (true) {
        if (lines.at_end()) break;
        lines.next(a, b);
        if (a == b) break;
        const char* d = lines.d;
        if (is_blank_or_tab(d[a])) {
            // A folded line continues the header after one blank, as the
            // line break and indentation stand for one blank.
            int k = a;
            while (k < b && is_blank_or_tab(d[k]))
                k++;
            if (k == b) continue;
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
    }
    finish_pending();

    if (content_length < 1) {
        m.bodies.clear();
        m.sdps.clear();
        return;
    }
    int remaining = lines.n - lines.pos;
    str body = str_substr(text, lines.pos, content_length < remaining ? content_length : remaining);

    str media_type = str_field(m.content_type, 0, ';');
    if (equals_nocase(trim_blanks(str_field(media_type, 0, '/')), "multipart"))
        parse_multipart(m, body);
    else
        store_body(m, body, m.content_type);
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
        case h_cseq:
            m.cseq = str_to_unsigned(str_field(value, 0, ' '));
            m.cseq_method = str_field(value, 1, ' ');
            break;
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
        case h_max_forwards:
            m.max_forwards = str_to_int(value);
            break;
        case h_other:
            if (!str_is_empty(name)) m.headers.push_back({name, value});
            break;
    }
}

}  // namespace

void add_via_values(std::vector<str>& list, const str& value) {
    append_list_items(list, value, ',');
}

void parse_address_list(std::vector<sip_address>& list, const str& value) {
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
            return;
        }
        str item = trim_blanks(str_substr(value, start, i - start));
        if (!str_is_empty(item)) list.emplace_back(item);
        start = i + 1;
    }
}
