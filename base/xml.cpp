// The small XML reader: one element at a time, content cut into top-level
// pieces by counting "<" and ">". Nothing here recurses, so nesting depth in
// outside input costs no stack.
#include "base/xml.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const unsigned char* bytes(const str& s) {
    return reinterpret_cast<const unsigned char*>(str_data(s));
}

// Appends the start-tag piece [from, to) of text, trimmed of blanks, when it
// is not empty.
void add_piece(xml_node& node, const str& text, const unsigned char* p, int from, int to) {
    while (from < to && xml_is_blank(p[from]))
        from++;
    while (to > from && xml_is_blank(p[to - 1]))
        to--;
    if (to > from) node.attributes.push_back(str_substr(text, from, to - from));
}

str trim_blanks(const str& text) {
    int n = str_length(text);
    if (n == 0) return text;
    const unsigned char* p = bytes(text);
    int from = 0;
    int to = n;
    while (from < to && xml_is_blank(p[from]))
        from++;
    while (to > from && xml_is_blank(p[to - 1]))
        to--;
    if (from == 0 && to == n) return text;
    return str_substr(text, from, to - from);
}

int element_end(const str& buffer) {
    int n = str_length(buffer);
    return n == 0 ? -1 : xml_element_end(bytes(buffer), 0, n);
}

// Writes a byte at index k, growing the text with zero bytes when k lies
// beyond its end.
void set_at(std::string& s, size_t k, char c) {
    if (k >= s.size()) s.resize(k + 1, '\0');
    s[k] = c;
}

struct entity {
    const char* name;
    int length;
    char value;
};

const entity entities[] = {
    {"apos", 4, '\''}, {"quot", 4, '"'}, {"amp", 3, '&'},
    {"lt", 2, '<'},    {"gt", 2, '>'},   {"aquot", 5, '"'},
};

// The entity named by field 0 of p[from, n) split at ";" (leading ";" skipped,
// the field also ends at CR or LF); null when it is none of the table's.
const entity* find_entity(const unsigned char* p, int from, int n) {
    while (from < n && p[from] == ';')
        from++;
    int to = from;
    while (to < n && to - from <= 5 && p[to] != ';' && p[to] != '\r' && p[to] != '\n')
        to++;
    int length = to - from;
    if (length < 2 || length > 5) return nullptr;
    for (const entity& e : entities)
        if (e.length == length && std::equal(e.name, e.name + length, p + from,
                                             [](char a, unsigned char b) { return a == char(b); }))
            return &e;
    return nullptr;
}

void read_children(const xml_node& node, const str* const* names, str* const* outs, int count,
                   bool as_text) {
    str rest = node.content;
    while (!str_is_empty(rest)) {
        xml_node child(xml_take_element(rest), 0);
        if (str_is_empty(child.name)) continue;
        for (int i = 0; i < count; i++) {
            if (str_equals(child.name, *names[i])) {
                *outs[i] = as_text ? xml_text(child) : child.content;
                break;
            }
        }
    }
}

}  // namespace

int xml_element_end(const unsigned char* p, int from, int to) {
    int depth = 0;
    int prev = -1;
    for (int i = from; i < to; i++) {
        int c = p[i];
        if (prev == '<') depth += c == '/' ? -1 : 1;
        if (c == '>') {
            if (prev == '/' || prev == '?' || prev == '-') {
                if (--depth == 0) return i;
            } else if (depth == 0) {
                return i;
            }
        }
        prev = c;
    }
    return -1;
}

xml_element_spans xml_find_element(const unsigned char* p, int from, int to) {
    xml_element_spans e;
    int n = to;
    int i = from;
    while (i < n && xml_is_blank(p[i]))
        i++;
    if (i >= n || p[i] != '<') return e;
    i++;
    while (i < n && xml_is_blank(p[i]))
        i++;
    if (i < n && (p[i] == '?' || p[i] == '!')) return e;
    e.has_name = true;
    e.name_from = i;
    while (i < n && xml_is_name_char(p[i]))
        i++;
    e.name_to = i;
    while (i < n && xml_is_blank(p[i]))
        i++;
    e.items_from = i;
    bool quoted = false;
    for (; i < n; i++) {
        unsigned char c = p[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '/' || c == '>'))
            break;
    }
    e.items_to = i;
    // An unfinished start tag ends the scan at the end of the text: the
    // element keeps its name and items, with no content.
    if (i < n && p[i] == '/') i++;
    i++;
    if (i > n) i = n;
    for (int j = n - 1; j > i; j--) {
        if (p[j] == '<') {
            e.has_content = true;
            e.content_from = i;
            e.content_to = j;
            break;
        }
    }
    return e;
}

void xml_parse_element(xml_node& node, const str& text) {
    int n = str_length(text);
    if (n == 0) return;
    const unsigned char* p = bytes(text);
    xml_element_spans e = xml_find_element(p, 0, n);
    if (!e.has_name) return;
    node.name = str_substr(text, e.name_from, e.name_to - e.name_from);
    // Items split at blanks outside quotes.
    bool quoted = false;
    int piece = e.items_from;
    for (int i = e.items_from; i < e.items_to; i++) {
        unsigned char c = p[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && xml_is_blank(c)) {
            add_piece(node, text, p, piece, i);
            piece = i + 1;
        }
    }
    add_piece(node, text, p, piece, e.items_to);
    if (e.has_content)
        node.content = str_substr(text, e.content_from, e.content_to - e.content_from);
}

xml_node::xml_node(const str& text, int skip_prolog) {
    if (!skip_prolog) {
        xml_parse_element(*this, trim_blanks(text));
        return;
    }
    str rest = text;
    while (!str_is_empty(rest)) {
        xml_parse_element(*this, xml_take_element(rest));
        if (!str_is_empty(name)) break;
        rest = trim_blanks(rest);
    }
}

str xml_node_name(const xml_node& node) {
    return node.name;
}

str xml_content(const xml_node& node) {
    return node.content;
}

str xml_text(const xml_node& node) {
    return xml_unescape(node.content);
}

str xml_unescape(const str& text) {
    if (!str_contains_char(text, '&')) return text;
    return xml_unescape_bytes(bytes(text), str_length(text));
}

str xml_unescape_bytes(const unsigned char* p, int n) {
    // Decoding only shortens the text: a short one is written on the stack
    // and copied once, a long one into a block of its length.
    char local[256];
    str out;
    char* w = local;
    if (n > int(sizeof local)) {
        out = str(static_cast<const char*>(nullptr), n);
        w = str_data_writable(out);
    }
    int k = 0;
    for (int i = 0; i < n;) {
        const void* amp = memchr(p + i, '&', size_t(n - i));
        int run_end = amp ? int(static_cast<const unsigned char*>(amp) - p) : n;
        memcpy(w + k, p + i, size_t(run_end - i));
        k += run_end - i;
        i = run_end;
        if (i >= n) break;
        if (const entity* e = find_entity(p, i + 1, n)) {
            w[k++] = e->value;
            i += e->length + 2;
            continue;
        }
        w[k++] = char(p[i++]);
    }
    return w == local ? str(local, k) : str_left(out, k);
}

str xml_unquote(const str& value) {
    int n = str_length(value);
    if (n == 0) return str_empty;
    unsigned char first = str_char_at(value, 0);
    unsigned char last = str_char_at(value, n - 1);
    if ((first != '"' && first != '\'') || first != last) return value;
    if (n <= 2) return str_empty;
    str inner = str_substr(value, 1, n - 2);
    return str_contains_char(inner, '&') ? xml_unescape(inner) : inner;
}

// An item's name is its first field split at "=" (leading "=" skipped, the
// name also ends at CR or LF); its value is everything after the run of "="
// that follows the first field.
str xml_attribute(const xml_node& node, const str& name) {
    for (const str& item : node.attributes) {
        int n = str_length(item);
        const unsigned char* p = bytes(item);
        int i = 0;
        while (i < n && p[i] == '=')
            i++;
        int name_start = i;
        int name_end = -1;
        while (i < n && p[i] != '=') {
            if (name_end < 0 && (p[i] == '\r' || p[i] == '\n')) name_end = i;
            i++;
        }
        if (name_end < 0) name_end = i;
        if (!str_equals(str_substr(item, name_start, name_end - name_start), name)) continue;
        while (i < n && p[i] == '=')
            i++;
        return xml_unquote(str_from(item, i));
    }
    return str_empty;
}

str xml_take_element(str& buffer) {
    int end = element_end(buffer);
    if (end < 0) {
        str all = buffer;
        buffer = str_empty;
        return all;
    }
    str piece = str_left(buffer, end + 1);
    buffer = str_from(buffer, end + 1);
    return piece;
}

str xml_take_element_if_complete(str& buffer) {
    int end = element_end(buffer);
    if (end < 0) return str_empty;
    str piece = str_left(buffer, end + 1);
    buffer = str_from(buffer, end + 1);
    return piece;
}

str xml_take_until_close(str& buffer) {
    int n = str_length(buffer);
    const unsigned char* p = n ? bytes(buffer) : nullptr;
    // start is the buffer's first start tag as written; close the closing tag
    // being read, without its "/". Both are written at one shared index k.
    std::string start;
    std::string close;
    bool in_start = false;
    bool in_close = false;
    bool first = true;
    size_t k = 0;
    int prev = -1;
    for (int i = 0; i < n; i++) {
        char c = char(p[i]);
        if (c == '<' && first) {
            k = 0;
            first = false;
            in_start = true;
        }
        if (c == '>' && in_start) {
            in_start = false;
            set_at(start, k++, c);
        }
        if (in_start) set_at(start, k++, c);
        if (c == '/' && prev == '<') {
            k = 0;
            in_close = true;
            set_at(close, 0, '<');
            k = 1;
        }
        if (in_close && c != '/') set_at(close, k++, c);
        if (c == '>' && in_close) in_close = false;
        if (start == close) {
            str piece = str_left(buffer, i + 1);
            buffer = str_from(buffer, i + 1);
            return piece;
        }
        if (!in_close) close.clear();
        prev = (unsigned char)c;
    }
    buffer = str_empty;
    return str_empty;
}

void xml_read_child(const xml_node& node, const str& name, str& out) {
    const str* names[] = {&name};
    str* outs[] = {&out};
    read_children(node, names, outs, 1, false);
}

void xml_read_children_2(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2) {
    const str* names[] = {&n1, &n2};
    str* outs[] = {&o1, &o2};
    read_children(node, names, outs, 2, false);
}

void xml_read_children_3(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                         const str& n3, str& o3) {
    const str* names[] = {&n1, &n2, &n3};
    str* outs[] = {&o1, &o2, &o3};
    read_children(node, names, outs, 3, false);
}

void xml_read_children_4(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                         const str& n3, str& o3, const str& n4, str& o4) {
    const str* names[] = {&n1, &n2, &n3, &n4};
    str* outs[] = {&o1, &o2, &o3, &o4};
    read_children(node, names, outs, 4, false);
}

void xml_read_children_5(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                         const str& n3, str& o3, const str& n4, str& o4, const str& n5, str& o5) {
    const str* names[] = {&n1, &n2, &n3, &n4, &n5};
    str* outs[] = {&o1, &o2, &o3, &o4, &o5};
    read_children(node, names, outs, 5, false);
}

void xml_read_child_text(const xml_node& node, const str& name, str& out) {
    const str* names[] = {&name};
    str* outs[] = {&out};
    read_children(node, names, outs, 1, true);
}

void xml_read_children_text_2(const xml_node& node, const str& n1, str& o1, const str& n2,
                              str& o2) {
    const str* names[] = {&n1, &n2};
    str* outs[] = {&o1, &o2};
    read_children(node, names, outs, 2, true);
}

void xml_read_children_text_3(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                              const str& n3, str& o3) {
    const str* names[] = {&n1, &n2, &n3};
    str* outs[] = {&o1, &o2, &o3};
    read_children(node, names, outs, 3, true);
}

void xml_read_children_text_4(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                              const str& n3, str& o3, const str& n4, str& o4) {
    const str* names[] = {&n1, &n2, &n3, &n4};
    str* outs[] = {&o1, &o2, &o3, &o4};
    read_children(node, names, outs, 4, true);
}

void xml_read_children_text_5(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                              const str& n3, str& o3, const str& n4, str& o4, const str& n5,
                              str& o5) {
    const str* names[] = {&n1, &n2, &n3, &n4, &n5};
    str* outs[] = {&o1, &o2, &o3, &o4, &o5};
    read_children(node, names, outs, 5, true);
}
