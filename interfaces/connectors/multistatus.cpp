// WebDAV multistatus reader: one pass over the body's bytes, with the
// namespace bindings of the open elements on a small stack.
#include "interfaces/connectors/multistatus.h"

#include <cstdint>
#include <cstring>

#include "base/xml.h"

namespace {

enum ns_id : unsigned char { ns_other, ns_dav, ns_carddav, ns_calendarserver };

enum tag_id : unsigned char {
    tag_other,
    tag_multistatus,
    tag_response,
    tag_href,
    tag_status,
    tag_propstat,
    tag_prop,
    tag_getetag,
    tag_displayname,
    tag_sync_token,
    tag_getctag,
    tag_address_data,
};

struct binding {
    const unsigned char* prefix;
    int prefix_length;  // 0 for the default namespace
    ns_id ns;
    int depth;  // of the element that declared it
};

struct open_element {
    const unsigned char* qname;
    int qname_length;
    tag_id tag;
    int content_from;  // after the start tag
};

bool bytes_equal(const unsigned char* p, int n, const char* text) {
    return int(std::strlen(text)) == n && std::memcmp(p, text, size_t(n)) == 0;
}

ns_id namespace_of_uri(const unsigned char* p, int n) {
    if (bytes_equal(p, n, "DAV:")) return ns_dav;
    if (bytes_equal(p, n, "urn:ietf:params:xml:ns:carddav")) return ns_carddav;
    if (bytes_equal(p, n, "http://calendarserver.org/ns/")) return ns_calendarserver;
    return ns_other;
}

// A prefix no open element binds: the provider's line format has always
// used d, card and cs for these three, so they keep that meaning.
ns_id conventional_namespace(const unsigned char* p, int n) {
    if (bytes_equal(p, n, "d")) return ns_dav;
    if (bytes_equal(p, n, "card")) return ns_carddav;
    if (bytes_equal(p, n, "cs")) return ns_calendarserver;
    return ns_other;
}

tag_id tag_of(ns_id ns, const unsigned char* p, int n) {
    switch (ns) {
        case ns_dav:
            if (bytes_equal(p, n, "href")) return tag_href;
            if (bytes_equal(p, n, "getetag")) return tag_getetag;
            if (bytes_equal(p, n, "response")) return tag_response;
            if (bytes_equal(p, n, "propstat")) return tag_propstat;
            if (bytes_equal(p, n, "prop")) return tag_prop;
            if (bytes_equal(p, n, "status")) return tag_status;
            if (bytes_equal(p, n, "displayname")) return tag_displayname;
            if (bytes_equal(p, n, "sync-token")) return tag_sync_token;
            if (bytes_equal(p, n, "multistatus")) return tag_multistatus;
            return tag_other;
        case ns_carddav:
            return bytes_equal(p, n, "address-data") ? tag_address_data : tag_other;
        case ns_calendarserver:
            return bytes_equal(p, n, "getctag") ? tag_getctag : tag_other;
        default:
            return tag_other;
    }
}

void append_utf8(str& out, uint32_t c) {
    unsigned char b[4];
    int n;
    if (c < 0x80) {
        b[0] = static_cast<unsigned char>(c);
        n = 1;
    } else if (c < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    }
    str_append_bytes(out, b, n);
}

// Text with its entities decoded: the five named ones and character
// references; anything else stays as written.
void append_decoded(str& out, const unsigned char* p, int n) {
    int i = 0;
    while (i < n) {
        const void* amp = std::memchr(p + i, '&', size_t(n - i));
        int run_end = amp ? int(static_cast<const unsigned char*>(amp) - p) : n;
        str_append_bytes(out, p + i, run_end - i);
        i = run_end;
        if (i >= n) break;
        const void* semi = std::memchr(p + i, ';', size_t(n - i < 12 ? n - i : 12));
        if (semi && i + 2 < n && p[i + 1] == '#') {
            int end = int(static_cast<const unsigned char*>(semi) - p);
            bool hex = p[i + 2] == 'x' || p[i + 2] == 'X';
            uint32_t value = 0;
            bool ok = end > i + (hex ? 3 : 2);
            for (int k = i + (hex ? 3 : 2); ok && k < end; k++) {
                unsigned char c = p[k];
                int d = (c >= '0' && c <= '9')          ? c - '0'
                        : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                        : -1;
                if (d < 0) ok = false;
                value = value * (hex ? 16u : 10u) + uint32_t(d < 0 ? 0 : d);
                if (value > 0x10FFFF) ok = false;
            }
            if (ok && value > 0) {
                append_utf8(out, value);
                i = end + 1;
                continue;
            }
        } else if (semi) {
            int end = int(static_cast<const unsigned char*>(semi) - p);
            str decoded = xml_unescape_bytes(p + i, end + 1 - i);
            if (str_length(decoded) == 1) {
                str_append(out, decoded);
                i = end + 1;
                continue;
            }
        }
        str_append_char(out, '&');
        i++;
    }
}

struct reader {
    const unsigned char* p;
    int n;
    multistatus& out;
    std::vector<binding> bindings;
    std::vector<open_element> open;
    multistatus_response current;
    bool in_response = false;
    const str& body;

    reader(const str& text, multistatus& o)
        : p(reinterpret_cast<const unsigned char*>(str_data(text))),
          n(str_length(text)),
          out(o),
          body(text) {}

    int find(int from, const char* needle) const {
        int k = int(std::strlen(needle));
        for (int i = from; i + k <= n; i++) {
            const void* hit = std::memchr(p + i, needle[0], size_t(n - i));
            if (!hit) return -1;
            i = int(static_cast<const unsigned char*>(hit) - p);
            if (i + k <= n && std::memcmp(p + i, needle, size_t(k)) == 0) return i;
        }
        return -1;
    }

    ns_id resolve(const unsigned char* prefix, int length) const {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->prefix_length == length &&
                (length == 0 || std::memcmp(it->prefix, prefix, size_t(length)) == 0))
                return it->ns;
        return length == 0 ? ns_other : conventional_namespace(prefix, length);
    }

    tag_id parent_tag() const { return open.size() >= 2 ? open[open.size() - 2].tag : tag_other; }

    // The element's text: a window on the body, decoded when it holds an
    // entity or a CDATA section.
    str content_text(int from, int to) const {
        int cdata = -1;
        for (int i = from; i < to; i++)
            if (p[i] == '<') {
                cdata = i;
                break;
            }
        if (cdata < 0) {
            bool plain = std::memchr(p + from, '&', size_t(to - from)) == nullptr;
            str text;
            if (plain)
                linkto(text, body, from, to);
            else
                append_decoded(text, p + from, to - from);
            return text;
        }
        // Text and CDATA sections mixed; comments and nested tags add nothing.
        str text;
        int i = from;
        while (i < to) {
            int lt = i;
            while (lt < to && p[lt] != '<')
                lt++;
            if (lt > i) append_decoded(text, p + i, lt - i);
            if (lt >= to) break;
            if (to - lt >= 9 && std::memcmp(p + lt, "<![CDATA[", 9) == 0) {
                int end = find(lt + 9, "]]>");
                if (end < 0 || end > to) end = to;
                str_append_bytes(text, p + lt + 9, end - (lt + 9));
                i = end + 3;
            } else {
                int gt = lt;
                while (gt < to && p[gt] != '>')
                    gt++;
                i = gt + 1;
            }
        }
        return text;
    }

    void take_value(const open_element& e, int content_to) {
        tag_id parent = parent_tag();
        if (e.tag == tag_sync_token && parent == tag_multistatus) {
            out.sync_token = content_text(e.content_from, content_to);
            return;
        }
        if (!in_response) return;
        if (parent == tag_response) {
            if (e.tag == tag_href)
                current.href = content_text(e.content_from, content_to);
            else if (e.tag == tag_status)
                current.status = content_text(e.content_from, content_to);
            return;
        }
        if (parent != tag_prop) return;
        switch (e.tag) {
            case tag_getetag:
                current.etag = content_text(e.content_from, content_to);
                break;
            case tag_displayname:
                current.display_name = content_text(e.content_from, content_to);
                break;
            case tag_sync_token:
                current.sync_token = content_text(e.content_from, content_to);
                break;
            case tag_getctag:
                current.ctag = content_text(e.content_from, content_to);
                break;
            case tag_address_data:
                current.address_data = content_text(e.content_from, content_to);
                break;
            default:
                break;
        }
    }

    void close_element(int content_to) {
        const open_element& e = open.back();
        if (e.tag == tag_response && in_response) {
            if (int(out.responses.size()) < multistatus_max_responses)
                out.responses.push_back(std::move(current));
            current = multistatus_response();
            in_response = false;
        } else if (e.tag == tag_multistatus && open.size() == 1) {
            out.complete = true;
        } else if (e.tag != tag_other) {
            take_value(e, content_to);
        }
        int depth = int(open.size());
        while (!bindings.empty() && bindings.back().depth >= depth)
            bindings.pop_back();
        open.pop_back();
    }

    // The start tag at p[lt] ('<' then a name); returns the index after it,
    // -1 when malformed.
    int start_tag(int lt) {
        int i = lt + 1;
        int name_from = i;
        while (i < n && xml_is_name_char(p[i]))
            i++;
        int name_to = i;
        if (name_to == name_from) return -1;
        int depth = int(open.size()) + 1;
        if (depth > multistatus_max_depth) return -1;
        bool empty = false;
        // Attributes: only namespace declarations matter.
        while (true) {
            while (i < n && xml_is_blank(p[i]))
                i++;
            if (i >= n) return -1;
            if (p[i] == '>') {
                i++;
                break;
            }
            if (p[i] == '/') {
                if (i + 1 >= n || p[i + 1] != '>') return -1;
                empty = true;
                i += 2;
                break;
            }
            int attr_from = i;
            while (i < n && xml_is_name_char(p[i]))
                i++;
            int attr_to = i;
            if (attr_to == attr_from) return -1;
            while (i < n && xml_is_blank(p[i]))
                i++;
            if (i >= n || p[i] != '=') return -1;
            i++;
            while (i < n && xml_is_blank(p[i]))
                i++;
            if (i >= n || (p[i] != '"' && p[i] != '\'')) return -1;
            unsigned char quote = p[i];
            int value_from = i + 1;
            const void* close = std::memchr(p + value_from, quote, size_t(n - value_from));
            if (!close) return -1;
            int value_to = int(static_cast<const unsigned char*>(close) - p);
            i = value_to + 1;
            int attr_length = attr_to - attr_from;
            if (attr_length >= 5 && std::memcmp(p + attr_from, "xmlns", 5) == 0 &&
                (attr_length == 5 || p[attr_from + 5] == ':')) {
                ns_id ns = namespace_of_uri(p + value_from, value_to - value_from);
                if (attr_length == 5)
                    bindings.push_back({p + attr_from, 0, ns, depth});
                else
                    bindings.push_back({p + attr_from + 6, attr_length - 6, ns, depth});
            }
        }
        const unsigned char* qname = p + name_from;
        int qlength = name_to - name_from;
        const void* colon = std::memchr(qname, ':', size_t(qlength));
        ns_id ns;
        const unsigned char* local = qname;
        int local_length = qlength;
        if (colon) {
            int prefix_length = int(static_cast<const unsigned char*>(colon) - qname);
            ns = resolve(qname, prefix_length);
            local = qname + prefix_length + 1;
            local_length = qlength - prefix_length - 1;
        } else {
            ns = resolve(qname, 0);
        }
        tag_id tag = tag_of(ns, local, local_length);
        if (open.empty() && tag != tag_multistatus) return -1;
        open.push_back({qname, qlength, tag, i});
        if (tag == tag_response && parent_tag() == tag_multistatus) {
            current = multistatus_response();
            in_response = true;
        }
        if (empty) close_element(i);
        return i;
    }

    // The end tag at p[lt] ("</"); returns the index after it, -1 when
    // malformed.
    int end_tag(int lt) {
        int i = lt + 2;
        int name_from = i;
        while (i < n && xml_is_name_char(p[i]))
            i++;
        int qlength = i - name_from;
        while (i < n && xml_is_blank(p[i]))
            i++;
        if (i >= n || p[i] != '>' || open.empty()) return -1;
        const open_element& e = open.back();
        if (e.qname_length != qlength || std::memcmp(e.qname, p + name_from, size_t(qlength)) != 0)
            return -1;
        close_element(lt);
        return i + 1;
    }

    bool run() {
        int i = 0;
        while (i < n) {
            const void* hit = std::memchr(p + i, '<', size_t(n - i));
            if (!hit) break;
            int lt = int(static_cast<const unsigned char*>(hit) - p);
            if (lt + 1 >= n) return false;
            unsigned char c = p[lt + 1];
            if (c == '/') {
                i = end_tag(lt);
            } else if (c == '?') {
                int end = find(lt + 2, "?>");
                i = end < 0 ? -1 : end + 2;
            } else if (c == '!') {
                if (n - lt >= 4 && std::memcmp(p + lt, "<!--", 4) == 0) {
                    int end = find(lt + 4, "-->");
                    i = end < 0 ? -1 : end + 3;
                } else if (n - lt >= 9 && std::memcmp(p + lt, "<![CDATA[", 9) == 0) {
                    int end = find(lt + 9, "]]>");
                    i = end < 0 ? -1 : end + 3;
                } else {
                    // A document type declaration: no internal subset is
                    // expanded.
                    const void* gt = std::memchr(p + lt, '>', size_t(n - lt));
                    i = gt ? int(static_cast<const unsigned char*>(gt) - p) + 1 : -1;
                }
            } else {
                i = start_tag(lt);
            }
            if (i < 0) return false;
            if (out.complete) return true;
        }
        return out.complete;
    }
};

}  // namespace

bool read_multistatus(const str& body, multistatus& out) {
    out.responses.clear();
    str_clear(out.sync_token);
    out.complete = false;
    reader r(body, out);
    return r.run();
}
