// Session descriptions of SIP bodies: the fields the system reads, every
// other media line kept whole so it passes through unchanged.
#include "sip/sdp.h"

#include <cstdio>
#include <cstring>

#include "base/keywords.h"
#include "base/random.h"
#include "names/char_classes.h"

namespace {

str new_session_id() {
    return str_from_unsigned(random_range(0, 2147483648u));
}

bool is_direction_line(const str& line) {
    return str_equals_cstr(line, "a=recvonly") || str_equals_cstr(line, "a=sendonly") ||
           str_equals_cstr(line, "a=inactive") || str_equals_cstr(line, "a=sendrecv");
}

bool starts_with(const str& s, const char* prefix) {
    int n = int(strlen(prefix));
    return str_length(s) >= n && memcmp(str_data(s), prefix, n) == 0;
}

// The blank-separated field n (runs of blanks count as one).
str blank_field(const str& s, int n) {
    return str_field(s, n, ' ');
}

// Attribute name of a line "a=name:value": the text between "a=" and the
// first ":"; the value what follows the colons.
bool attribute_matches(const str& line, const char* name, str* value) {
    if (str_length(line) <= 2 || !starts_with(line, "a=")) return false;
    const char* d = str_data(line);
    int n = str_length(line);
    int name_len = int(strlen(name));
    const char* colon = (const char*)memchr(d + 2, ':', n - 2);
    int end = colon ? int(colon - d) : n;
    if (end - 2 != name_len || memcmp(d + 2, name, name_len) != 0) return false;
    if (value) {
        int v = end;
        while (v < n && d[v] == ':')
            v++;
        *value = str_from(line, v);
    }
    return true;
}

bool is_crypto_line(const str& line) {
    const char* d = str_data(line);
    int n = str_length(line);
    const char* colon = (const char*)memchr(d, ':', n);
    int end = colon ? int(colon - d) : n;
    return end == 8 && memcmp(d, "a=crypto", 8) == 0;
}

// Lines from offset i up to the next line that begins with "m=", counted
// so that a section's list is allocated once instead of copied as it grows.
int section_lines(const char* d, int n, int i) {
    int count = 0;
    while (i < n) {
        if (n - i >= 2 && d[i] == 'm' && d[i + 1] == '=') break;
        const char* e = (const char*)memchr(d + i, '\n', n - i);
        const char* r = (const char*)memchr(d + i, '\r', e ? e - (d + i) : n - i);
        if (r) e = r;
        count++;
        if (!e) break;
        i = int(e - d) + 1;
        if (i < n && (d[i] == '\r' || d[i] == '\n') && d[i] != *e) i++;
    }
    return count;
}

int media_sections(const char* d, int n) {
    int count = n >= 2 && d[0] == 'm' && d[1] == '=' ? 1 : 0;
    for (int i = 1; i + 1 < n; i++)
        if (d[i] == 'm' && d[i + 1] == '=' && (d[i - 1] == '\n' || d[i - 1] == '\r')) count++;
    return count;
}

bool is_connection_line(const str& line) {
    return str_length(line) >= 2 && memcmp(str_data(line), "c=", 2) == 0;
}

// Media sections that each name their own address need no session one.
bool every_media_has_connection(const sdp& s) {
    if (s.media.empty()) return false;
    for (const sdp_media& m : s.media) {
        bool found = false;
        for (const str& l : m.lines)
            found = found || is_connection_line(l);
        if (!found) return false;
    }
    return true;
}

void append_line(str& out, const char* a, const str& b) {
    str_append_cstr(out, a);
    str_append(out, b);
    str_append_cstr(out, "\r\n");
}

}  // namespace

sdp::sdp() : origin_user("-"), timing("0 0"), session_name("-") {
    session_id = new_session_id();
    session_version = session_id;
}

sdp::sdp(const str& text) {
    sdp_parse(*this, text);
}

void sdp_clear(sdp& s) {
    s = sdp();
}

void sdp_parse(sdp& s, const str& text) {
    str_clear(s.origin_user);
    str_clear(s.session_id);
    str_clear(s.session_version);
    str_clear(s.origin_address);
    str_clear(s.session_name);
    str_clear(s.timing);
    str_clear(s.bandwidth);
    str_clear(s.connection_address);
    s.attributes.clear();
    s.media.clear();

    const char* d = str_data(text);
    int n = str_length(text);
    s.media.reserve(media_sections(d, n));
    int i = 0;
    str session_direction;
    bool first_media = true;
    // The single values come from the first line of their letter anywhere.
    bool seen_o = false, seen_s = false, seen_t = false, seen_b = false, seen_c = false;
    while (i < n) {
        int start = i;
        while (i < n && d[i] != '\r' && d[i] != '\n')
            i++;
        int end = i;
        if (i < n) {
            char c = d[i++];
            if (i < n && (d[i] == '\r' || d[i] == '\n') && d[i] != c) i++;
        }
        if (end - start >= 2 && d[start + 1] == '=') {
            // A window for the value only where a field takes it.
            bool* seen = nullptr;
            switch (d[start] | 0x20) {
                case 'o':
                    seen = &seen_o;
                    break;
                case 's':
                    seen = &seen_s;
                    break;
                case 't':
                    seen = &seen_t;
                    break;
                case 'b':
                    seen = &seen_b;
                    break;
                case 'c':
                    seen = &seen_c;
                    break;
            }
            // A c= or b= line of a media section belongs to that section.
            if ((seen == &seen_c || seen == &seen_b) && !s.media.empty()) seen = nullptr;
            if (seen && !*seen) {
                *seen = true;
                str value = str_substr(text, start + 2, end - start - 2);
                if (seen == &seen_o) {
                    s.origin_user = blank_field(value, 0);
                    s.session_id = blank_field(value, 1);
                    s.session_version = blank_field(value, 2);
                    s.origin_address = blank_field(value, 5);
                } else if (seen == &seen_s) {
                    s.session_name = value;
                } else if (seen == &seen_t) {
                    s.timing = value;
                } else if (seen == &seen_b) {
                    s.bandwidth = value;
                } else {
                    s.connection_address = blank_field(value, 2);
                }
            }
        }
        // Lines of the session section other than attributes are dropped
        // without a window.
        if (s.media.empty() &&
            !(end - start >= 2 && d[start + 1] == '=' && (d[start] == 'a' || d[start] == 'm')))
            continue;
        str line = str_substr(text, start, end - start);
        if (starts_with(line, "m=")) {
            s.media.emplace_back();
            sdp_media& m = s.media.back();
            m.lines.reserve(section_lines(d, n, i));
            str rest = str_from(line, 2);
            m.media_type = blank_field(rest, 0);
            m.port = blank_field(rest, 1);
            m.profile = blank_field(rest, 2);
            // Formats from the fourth field on, in one walk.
            const char* r = str_data(rest);
            int rn = str_length(rest), k = 0;
            for (int field = 0; k < rn;) {
                while (k < rn && r[k] == ' ')
                    k++;
                int f = k;
                while (k < rn && r[k] != ' ')
                    k++;
                if (k == f) break;
                if (field++ >= 3) m.formats.push_back(str_substr(rest, f, k - f));
            }
            if (first_media) m.direction = session_direction;
            first_media = false;
        } else if (s.media.empty()) {
            if (!starts_with(line, "a=")) continue;
            if (is_direction_line(line))
                session_direction = line;
            else
                s.attributes.push_back(line);
        } else if (str_char_at(line, 1) == '=') {
            sdp_media& m = s.media.back();
            if (is_direction_line(line))
                m.direction = line;
            else
                m.lines.push_back(line);
        }
    }
}

str sdp_print(const sdp& s, bool secure) {
    str out("v=0\r\no=");
    str_append(out, s.origin_user);
    str_append_char(out, ' ');
    str_append(out, s.session_id);
    str_append_char(out, ' ');
    str_append(out, s.session_version);
    str_append_cstr(out, " IN {x-pre-ipv} ");
    str_append(out, s.origin_address);
    str_append_cstr(out, "\r\n");
    append_line(out, "s=", s.session_name);
    if (!str_is_empty(s.connection_address) || !every_media_has_connection(s))
        append_line(out, "c=IN {x-pre-ipv} ", s.connection_address);
    if (!str_is_empty(s.bandwidth)) append_line(out, "b=", s.bandwidth);
    append_line(out, "t=", s.timing);
    for (const str& a : s.attributes)
        append_line(out, "", a);
    for (const sdp_media& m : s.media) {
        str_append_cstr(out, "m=");
        str_append(out, m.media_type);
        str_append_char(out, ' ');
        str_append(out, m.port);
        str_append_char(out, ' ');
        if (str_equals_cstr(m.profile, "RTP/AVP") || str_equals_cstr(m.profile, "RTP/SAVP")) {
            bool has_crypto = false;
            for (const str& l : m.lines)
                if (is_crypto_line(l)) has_crypto = true;
            if (secure && has_crypto)
                str_append(out, m.profile);
            else
                str_append_cstr(out, "RTP/AVP");
        } else {
            str_append(out, m.profile);
        }
        if (m.formats.empty()) str_append_cstr(out, " 0");
        for (const str& f : m.formats) {
            str_append_char(out, ' ');
            str_append(out, f);
        }
        str_append_cstr(out, "\r\n");
        for (const str& l : m.lines)
            if (secure || !is_crypto_line(l)) append_line(out, "", l);
    }
    return out;
}

bool sdp_equals(const sdp& a, const sdp& b) {
    return str_equals(sdp_print(a, false), sdp_print(b, false));
}

str sdp_get_audio_direction(const sdp& s) {
    for (const sdp_media& m : s.media)
        if (str_equals_cstr(m.media_type, "audio")) return str_from(m.direction, 2);
    return kw_sendrecv;
}

void sdp_set_audio_direction(sdp& s, const str& direction) {
    for (sdp_media& m : s.media)
        if (str_equals_cstr(m.media_type, "audio")) m.direction = str("a=") + direction;
}

bool sdp_has_no_formats(const sdp& s) {
    return s.media.empty() || s.media[0].formats.empty();
}

str sdp_get_media_attribute(const sdp_media& m, const char* name) {
    str value;
    for (const str& l : m.lines)
        if (attribute_matches(l, name, &value)) return value;
    return str();
}

str sdp_get_session_attribute(const sdp& s, const char* name) {
    str value;
    for (const str& l : s.attributes)
        if (attribute_matches(l, name, &value)) return value;
    return str();
}

std::vector<str> sdp_media_get_attributes(const sdp_media& m, const char* name) {
    std::vector<str> values;
    str value;
    for (const str& l : m.lines)
        if (attribute_matches(l, name, &value)) values.push_back(value);
    return values;
}

namespace {

int rtpmap_index(const sdp_media& m, int payload_type) {
    // The payload type as plain digits, no sign, blank or leading zero, so
    // no other number can match it.
    char digits[12];
    int length = snprintf(digits, sizeof(digits), "%d", payload_type);
    for (size_t i = 0; i < m.lines.size(); i++) {
        const str& line = m.lines[i];
        const char* d = str_data(line);
        int n = str_length(line);
        if (n <= 9 + length || memcmp(d, "a=rtpmap:", 9) != 0) continue;
        if (memcmp(d + 9, digits, length) == 0 && d[9 + length] == ' ') return int(i);
    }
    return -1;
}

}  // namespace

str sdp_media_get_rtpmap(const sdp_media& m, int payload_type) {
    int i = rtpmap_index(m, payload_type);
    if (i < 0) return str();
    str value;
    attribute_matches(m.lines[i], "rtpmap", &value);
    return value;
}

void sdp_media_remove_rtpmap(sdp_media& m, int payload_type) {
    int i = rtpmap_index(m, payload_type);
    if (i >= 0) m.lines.erase(m.lines.begin() + i);
}

str sdp_media_get_ptime(const sdp_media& m) {
    return sdp_get_media_attribute(m, "ptime");
}

namespace {

// Plain decimal digits, at least one, up to limit, from d[i] to the first
// byte of stop (or the end).
bool decimal_up_to(const char* d, int n, unsigned limit, char stop) {
    int i = 0;
    unsigned value = 0;
    for (; i < n && d[i] != stop; i++) {
        if (d[i] < '0' || d[i] > '9') return false;
        value = value * 10 + unsigned(d[i] - '0');
        if (value > limit) return false;
    }
    return i > 0;
}

bool decimal_up_to(const str& s, unsigned limit, char stop) {
    return decimal_up_to(str_data(s), str_length(s), limit, stop);
}

}  // namespace

bool sdp_well_formed(const sdp& s) {
    if (str_is_empty(s.origin_user) || str_is_empty(s.session_id) ||
        str_is_empty(s.session_version) || str_is_empty(s.origin_address))
        return false;
    for (const sdp_media& media : s.media) {
        if (str_is_empty(media.media_type) || str_is_empty(media.profile)) return false;
        if (!decimal_up_to(media.port, 65535, '/')) return false;
        if (!memmem(str_data(media.profile), str_length(media.profile), "RTP/", 4)) continue;
        for (const str& format : media.formats)
            if (!decimal_up_to(format, 127, 0)) return false;
        for (const str& line : media.lines) {
            const char* d = str_data(line);
            int n = str_length(line);
            if (n > 9 && memcmp(d, "a=rtpmap:", 9) == 0 && !decimal_up_to(d + 9, n - 9, 127, ' '))
                return false;
        }
    }
    return true;
}

str sdp_media_connection_address(const sdp& s, const sdp_media& m) {
    for (const str& l : m.lines)
        if (is_connection_line(l)) return blank_field(str_from(l, 2), 2);
    return s.connection_address;
}

str sdp_media_port(const sdp& s, const char* media_type) {
    for (const sdp_media& m : s.media)
        if (str_equals_cstr(m.media_type, media_type)) return m.port;
    return str();
}
