// The internal message record. A text in the writers' form is read in one
// forward pass; there the depth count of base/xml.cpp's element_end is the
// nesting of the elements, so the pieces it would cut are the elements
// themselves. Any other text is cut level by level exactly as
// xml_take_element and xml_parse_element cut it.
#include "link/common/link_message.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/xml.h"
#include "link/common/envelope.h"

namespace {

typedef const unsigned char* bytes;

bytes bytes_of(const str& s) {
    return reinterpret_cast<bytes>(str_data(s));
}

text_span span(int from, int to) {
    return text_span{from, to};
}

const text_span no_span = {0, 0};

bool span_is(bytes p, text_span s, const char* name) {
    int n = s.to - s.from;
    for (int k = 0; k < n; k++)
        if (name[k] == 0 || name[k] != char(p[s.from + k])) return false;
    return name[n] == 0;
}

str span_text(const str& text, text_span s) {
    return s.to > s.from ? str_substr(text, s.from, s.to - s.from) : str();
}

int skip_blanks(bytes p, int i, int to) {
    while (i < to && xml_is_blank(p[i]))
        i++;
    return i;
}

// After the first colon, unless nothing follows it.
text_span local_name(bytes p, text_span name) {
    for (int i = name.from; i < name.to; i++)
        if (p[i] == ':') return i + 1 < name.to ? span(i + 1, name.to) : name;
    return name;
}

void add_child(link_message& m, text_span name, text_span content) {
    link_child c = {name, content};
    if (m.children_read < link_inline_children)
        m.children[m.children_read] = c;
    else
        m.more_children.push_back(c);
    m.children_read++;
}

void add_element(link_message& m, text_span name, text_span content, int first_child) {
    link_element e = {name, content, first_child, m.children_read - first_child};
    if (m.element_count < link_inline_elements)
        m.elements[m.element_count] = e;
    else
        m.more_elements.push_back(e);
    m.element_count++;
}

void clear_record(link_message& m) {
    m.element_count = 0;
    m.children_read = 0;
    m.more_elements.clear();
    m.more_children.clear();
}

// Byte classes of the one-pass reading.
enum : uint8_t {
    name_byte = 1,    // xml_is_name_char
    markup_byte = 2,  // "<" ">"
    tag_byte = 4,     // "<" ">" "/" and the quote, which end a run of a start tag
};

constexpr std::array<uint8_t, 256> byte_classes = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        if (xml_is_name_char((unsigned char)c)) t[size_t(c)] |= name_byte;
        if (c == '<' || c == '>') t[size_t(c)] |= markup_byte | tag_byte;
        if (c == '/' || c == '"') t[size_t(c)] |= tag_byte;
    }
    return t;
}();

// The first index from i on whose byte is of the class, or n.
int skip_to(bytes p, int i, int n, uint8_t byte_class) {
    while (i < n && !(byte_classes[p[i]] & byte_class))
        i++;
    return i;
}

// The first index from i on holding "<" or ">", or n: eight bytes a step,
// a byte equal to one of them found as a zero byte of the word xored with it.
int skip_to_markup(bytes p, int i, int n) {
    static_assert(std::endian::native == std::endian::little);
    const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    for (; n - i >= 8; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        uint64_t lt = word ^ (ones * '<'), gt = word ^ (ones * '>');
        uint64_t found = (((lt - ones) & ~lt) | ((gt - ones) & ~gt)) & highs;
        if (found) return i + std::countr_zero(found) / 8;
    }
    return skip_to(p, i, n, markup_byte);
}

int skip_name(bytes p, int i, int n) {
    while (i < n && (byte_classes[p[i]] & name_byte))
        i++;
    return i;
}

// The writers' form, read in one pass. Every "<" opens a start tag (a name
// right after it; no "<" or ">" inside, a quoted one included; closed by
// "/>", or by ">" not after "?" or "-") or an end tag (no "<" inside, its
// ">" not after "/", "?" or "-"); text holds no ">"; the envelope, the
// bodies and the elements hold only blanks between their pieces; blanks
// alone follow the envelope. False on anything else.
struct strict_reader {
    bytes p;
    int n;
    int i;
    link_message& m;
};

struct start_tag {
    text_span name;
    bool is_empty;  // "/>"
};

bool read_start_tag(strict_reader& r, start_tag& t) {
    bytes p = r.p;
    int n = r.n, i = r.i;
    if (i + 1 >= n || p[i] != '<' || !(byte_classes[p[i + 1]] & name_byte)) return false;
    int name_from = ++i;
    i = skip_name(p, i, n);
    t.name = span(name_from, i);
    bool quoted = false;
    for (;; i++) {
        i = skip_to(p, i, n, tag_byte);
        if (i >= n || p[i] == '<') return false;
        if (p[i] == '"') {
            quoted = !quoted;
        } else if (p[i] == '>') {
            if (quoted) return false;
            break;
        } else if (!quoted) {
            break;
        }
    }
    if (p[i] == '/') {
        if (i + 1 >= n || p[i + 1] != '>') return false;
        t.is_empty = true;
        r.i = i + 2;
        return true;
    }
    if (p[i - 1] == '?' || p[i - 1] == '-') return false;
    t.is_empty = false;
    r.i = i + 1;
    return true;
}

bool at_end_tag(const strict_reader& r) {
    return r.i + 1 < r.n && r.p[r.i] == '<' && r.p[r.i + 1] == '/';
}

// An end tag; the name of the start tag it closes, when known, is tried
// first: "</" + that name + ">" is of the form unless the name ends in "-".
bool read_end_tag(strict_reader& r, text_span opened = no_span) {
    bytes p = r.p;
    int length = opened.to - opened.from;
    int at = r.i + 2;
    if (length > 0 && r.n - at > length && p[at + length] == '>' &&
        memcmp(p + at, p + opened.from, size_t(length)) == 0 && p[opened.to - 1] != '-') {
        r.i = at + length + 1;
        return true;
    }
    int i = skip_to_markup(p, at, r.n);
    if (i >= r.n || p[i] == '<') return false;
    unsigned char before = p[i - 1];
    if (before == '/' || before == '?' || before == '-') return false;
    r.i = i + 1;
    return true;
}

// Text and elements after a start tag, through the end tag that closes it;
// close is that end tag's "<".
bool skip_content(strict_reader& r, text_span opened, int& close) {
    bytes p = r.p;
    int depth = 0;
    for (;;) {
        int i = skip_to_markup(p, r.i, r.n);
        if (i < r.n && p[i] == '>') return false;
        r.i = i;
        if (at_end_tag(r)) {
            if (!read_end_tag(r, depth == 0 ? opened : no_span)) return false;
            if (depth == 0) {
                close = i;
                return true;
            }
            depth--;
            continue;
        }
        start_tag t;
        if (!read_start_tag(r, t)) return false;
        if (!t.is_empty) depth++;
    }
}

// The children of an element after its start tag, through its end tag.
bool read_children_strict(strict_reader& r, text_span opened, int& close) {
    for (;;) {
        r.i = skip_blanks(r.p, r.i, r.n);
        if (at_end_tag(r)) {
            close = r.i;
            return read_end_tag(r, opened);
        }
        start_tag t;
        if (!read_start_tag(r, t)) return false;
        text_span name = local_name(r.p, t.name);
        if (t.is_empty) {
            add_child(r.m, name, no_span);
            continue;
        }
        int from = r.i, to = 0;
        if (!skip_content(r, t.name, to)) return false;
        add_child(r.m, name, span(from, to));
    }
}

bool read_body_strict(strict_reader& r, text_span opened) {
    for (;;) {
        r.i = skip_blanks(r.p, r.i, r.n);
        if (at_end_tag(r)) return read_end_tag(r, opened);
        start_tag t;
        if (!read_start_tag(r, t)) return false;
        int first = r.m.children_read;
        text_span name = local_name(r.p, t.name);
        if (t.is_empty) {
            add_element(r.m, name, no_span, first);
            continue;
        }
        int from = r.i, close = 0;
        if (!read_children_strict(r, t.name, close)) return false;
        add_element(r.m, name, span(from, close), first);
    }
}

// The pieces of the envelope after its start tag, through its end tag.
bool read_envelope_strict(strict_reader& r, text_span opened, int& pieces, bool& first_is_body) {
    for (;;) {
        r.i = skip_blanks(r.p, r.i, r.n);
        if (at_end_tag(r)) return read_end_tag(r, opened);
        start_tag t;
        if (!read_start_tag(r, t)) return false;
        bool is_body = span_is(r.p, local_name(r.p, t.name), "Body");
        if (++pieces == 1) first_is_body = is_body;
        if (t.is_empty) continue;
        int close = 0;
        if (!(is_body ? read_body_strict(r, t.name) : skip_content(r, t.name, close))) return false;
    }
}

bool read_strict(link_message& m, bytes p, int n, link_reader reader) {
    strict_reader r = {p, n, skip_blanks(p, 0, n), m};
    // One declaration: no "<" or ">" before its "?>".
    if (r.i + 1 < n && p[r.i] == '<' && p[r.i + 1] == '?') {
        int k = r.i + 2;
        while (k < n && p[k] != '>') {
            if (p[k] == '<') return false;
            k++;
        }
        if (k >= n || p[k - 1] != '?') return false;
        r.i = skip_blanks(p, k + 1, n);
    }
    // The start tag the link's writers put first, known to be of the form.
    const str& head = soap_envelope_start();
    start_tag root;
    if (n - r.i >= str_length(head) &&
        memcmp(p + r.i, str_data(head), size_t(str_length(head))) == 0) {
        root = {span(r.i + 1, skip_name(p, r.i + 1, n)), false};
        r.i += str_length(head);
    } else if (!read_start_tag(r, root)) {
        return false;
    }
    if (!span_is(p, local_name(p, root.name), "Envelope")) {
        m.status = link_text::not_envelope;
        return true;
    }
    m.status = link_text::envelope;
    int pieces = 0;
    bool first_is_body = false;
    if (!root.is_empty && !read_envelope_strict(r, root.name, pieces, first_is_body)) return false;
    if (skip_blanks(p, r.i, n) != n) return false;
    if (reader == link_reader::control) {
        // The control half's Body is the first piece; one more piece or
        // element would lengthen the message up to its own end.
        if (!first_is_body)
            clear_record(m);
        else if (pieces > 1 || m.element_count > 1)
            return false;
    }
    return true;
}

// The cutting of base/xml.cpp, on spans.

// xml_take_element: the first piece of rest, taken off it.
text_span take_element(bytes p, text_span& rest) {
    int end = xml_element_end(p, rest.from, rest.to);
    text_span piece = span(rest.from, end < 0 ? rest.to : end + 1);
    rest.from = piece.to;
    return piece;
}

// What xml_parse_element sets on a node; fields the text does not reach
// keep their values.
struct parsed_element {
    bool has_name = false;
    text_span name = no_span;
    bool has_content = false;
    text_span content = no_span;
};

void parse_element(bytes p, text_span text, parsed_element& e) {
    if (text.to <= text.from) return;
    xml_element_spans found = xml_find_element(p, text.from, text.to);
    if (found.has_name) {
        e.has_name = true;
        e.name = span(found.name_from, found.name_to);
    }
    if (found.has_content) {
        e.has_content = true;
        e.content = span(found.content_from, found.content_to);
    }
}

text_span content_of(const parsed_element& e) {
    return e.has_content ? e.content : no_span;
}

bool has_name(const parsed_element& e) {
    return e.has_name && e.name.to > e.name.from;
}

// take_child_element: the next piece of rest after blanks; false when none
// is left.
bool take_child(bytes p, text_span& rest, parsed_element& e) {
    rest.from = skip_blanks(p, rest.from, rest.to);
    if (rest.from >= rest.to) return false;
    e = parsed_element();
    parse_element(p, take_element(p, rest), e);
    return true;
}

// Children without a name can match no reader, so they are not kept.
void read_children_exact(link_message& m, bytes p, text_span content) {
    parsed_element child;
    while (take_child(p, content, child))
        if (has_name(child)) add_child(m, local_name(p, child.name), content_of(child));
}

void read_server_exact(link_message& m, bytes p, int n) {
    // The root is the first piece with a name; the pieces before it are
    // declarations and comments.
    parsed_element root;
    text_span rest = span(0, n);
    while (rest.from < rest.to) {
        parse_element(p, take_element(p, rest), root);
        if (has_name(root)) break;
        rest.from = skip_blanks(p, rest.from, rest.to);
        while (rest.to > rest.from && xml_is_blank(p[rest.to - 1]))
            rest.to--;
    }
    if (!has_name(root) || !span_is(p, local_name(p, root.name), "Envelope")) {
        m.status = link_text::not_envelope;
        return;
    }
    m.status = link_text::envelope;
    text_span parts = content_of(root);
    parsed_element part, element;
    while (take_child(p, parts, part)) {
        if (!has_name(part) || !span_is(p, local_name(p, part.name), "Body")) continue;
        text_span body = content_of(part);
        while (take_child(p, body, element)) {
            if (!has_name(element)) continue;
            int first = m.children_read;
            read_children_exact(m, p, content_of(element));
            add_element(m, local_name(p, element.name), content_of(element), first);
        }
    }
}

void read_control_exact(link_message& m, bytes p, int n) {
    text_span rest = span(skip_blanks(p, 0, n), n);
    while (rest.to > rest.from && xml_is_blank(p[rest.to - 1]))
        rest.to--;
    if (rest.to - rest.from >= 2 && p[rest.from] == '<' && p[rest.from + 1] == '?') {
        int end = -1;
        for (int i = rest.from; i + 1 < rest.to && end < 0; i++)
            if (p[i] == '?' && p[i + 1] == '>') end = i;
        if (end < 0) return;
        rest.from = skip_blanks(p, end + 2, rest.to);
    }
    if (rest.from >= rest.to) return;
    parsed_element root, body, message;
    parse_element(p, rest, root);
    if (!has_name(root) || !span_is(p, local_name(p, root.name), "Envelope")) {
        m.status = link_text::not_envelope;
        return;
    }
    m.status = link_text::envelope;
    parse_element(p, content_of(root), body);
    if (!has_name(body) || !span_is(p, local_name(p, body.name), "Body")) return;
    parse_element(p, content_of(body), message);
    if (!has_name(message)) return;
    read_children_exact(m, p, content_of(message));
    add_element(m, local_name(p, message.name), content_of(message), 0);
}

}  // namespace

void read_link_message(link_message& m, const str& text, link_reader reader) {
    clear_record(m);
    m.status = link_text::empty;
    m.text = text;
    int n = str_length(text);
    if (n > 0) {
        bytes p = bytes_of(m.text);
        if (!read_strict(m, p, n, reader)) {
            clear_record(m);
            m.status = link_text::empty;
            if (reader == link_reader::server)
                read_server_exact(m, p, n);
            else
                read_control_exact(m, p, n);
        }
    }
    if (m.element_count > 0) {
        select_link_element(m, 0);
    } else {
        m.name = m.content = no_span;
        m.first_child = m.child_count = 0;
    }
}

void read_element_content(link_message& m, const str& content) {
    clear_record(m);
    m.text = content;
    m.status = link_text::envelope;
    int n = str_length(content);
    if (n > 0) read_children_exact(m, bytes_of(m.text), span(0, n));
    add_element(m, no_span, span(0, n), 0);
    select_link_element(m, 0);
}

void select_link_element(link_message& m, int k) {
    const link_element& e = k < link_inline_elements
                                ? m.elements[k]
                                : m.more_elements[size_t(k - link_inline_elements)];
    m.name = e.name;
    m.content = e.content;
    m.first_child = e.first_child;
    m.child_count = e.child_count;
}

str link_name(const link_message& m) {
    return span_text(m.text, m.name);
}

bool link_name_is(const link_message& m, const char* name) {
    return span_is(bytes_of(m.text), m.name, name);
}

str link_content(const link_message& m) {
    return span_text(m.text, m.content);
}

const link_child& link_child_at(const link_message& m, int i) {
    int k = m.first_child + i;
    return k < link_inline_children ? m.children[k]
                                    : m.more_children[size_t(k - link_inline_children)];
}

bool link_child_is(const link_message& m, int i, const char* name) {
    return span_is(bytes_of(m.text), link_child_at(m, i).name, name);
}

str link_child_name(const link_message& m, int i) {
    return span_text(m.text, link_child_at(m, i).name);
}

str link_child_text(const link_message& m, int i) {
    text_span s = link_child_at(m, i).content;
    bytes p = bytes_of(m.text);
    if (s.to > s.from && memchr(p + s.from, '&', size_t(s.to - s.from)))
        return xml_unescape_bytes(p + s.from, s.to - s.from);
    return span_text(m.text, s);
}

str link_child_raw(const link_message& m, int i) {
    return span_text(m.text, link_child_at(m, i).content);
}

int find_last_child(const link_message& m, const char* name) {
    bytes p = bytes_of(m.text);
    for (int i = m.child_count - 1; i >= 0; i--)
        if (span_is(p, link_child_at(m, i).name, name)) return i;
    return -1;
}

str last_child_text(const link_message& m, const char* name) {
    int i = find_last_child(m, name);
    return i < 0 ? str() : link_child_text(m, i);
}
