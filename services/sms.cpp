// Text messages through the SMS web gateway.
#include "services/sms.h"

#include <cstdint>
#include <set>
#include <vector>

#include "accounts/account_lookup.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "calls/number_forms.h"
#include "net/web_client.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The code points of a UTF-8 text; a byte that starts no valid sequence
// stands for itself (U+0080 to U+00FF) so that nothing is lost.
std::vector<uint32_t> code_points(const str& text) {
    std::vector<uint32_t> out;
    int n = str_length(text);
    for (int i = 0; i < n;) {
        unsigned c = str_char_at(text, i);
        // The lead byte tells how many continuation bytes follow: 0xE2 lies in the range for two,
        // so E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = U+20AC.
        int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // A continuation byte cannot start a character, so -1 sends it to the single-byte fallback
        // below.
        if (c >= 0x80 && c < 0xC0) extra = -1;
        uint32_t cp = extra == 3 ? c & 7 : extra == 2 ? c & 15 : extra == 1 ? c & 31 : c;
        // A sequence cut off by the end of the text is refused here, before a byte past the end is
        // read.
        bool ok = extra >= 0 && i + extra < n;
        for (int k = 1; ok && k <= extra; k++) {
            unsigned b = str_char_at(text, i + k);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // On failure one byte is consumed, so the next one gets its own chance as a lead byte: C3
        // 41 becomes U+00C3 and then "A".
        if (!ok || extra < 0 || cp > 0x10FFFF) {
            out.push_back(c);
            i++;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// The inverse of code_points for valid characters, used to rebuild a text that is cut: U+00E9 is
// below 0x800 and becomes C3 A9.
void append_utf8(str& out, uint32_t cp) {
    if (cp < 0x80) {
        str_append_char(out, (unsigned char)cp);
    } else if (cp < 0x800) {
        str_append_char(out, (unsigned char)(0xC0 | (cp >> 6)));
        str_append_char(out, (unsigned char)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        str_append_char(out, (unsigned char)(0xE0 | (cp >> 12)));
        str_append_char(out, (unsigned char)(0x80 | ((cp >> 6) & 0x3F)));
        str_append_char(out, (unsigned char)(0x80 | (cp & 0x3F)));
    } else {
        str_append_char(out, (unsigned char)(0xF0 | (cp >> 18)));
        str_append_char(out, (unsigned char)(0x80 | ((cp >> 12) & 0x3F)));
        str_append_char(out, (unsigned char)(0x80 | ((cp >> 6) & 0x3F)));
        str_append_char(out, (unsigned char)(0x80 | (cp & 0x3F)));
    }
}

int utf16_units(uint32_t cp) {
    return cp >= 0x10000 ? 2 : 1;
}

// The cost of a character in GSM 03.38 septets: 1 in the default alphabet
// (without the double quote, sharp s and inverted question mark), 2 in its
// extension table, 0 when it has none.
int gsm_cost(uint32_t cp) {
    static const std::set<uint32_t> basic = [] {
        std::set<uint32_t> s;
        const char* chars =
            "@\xc2\xa3$\xc2\xa5\xc3\xa8\xc3\xa9\xc3\xb9\xc3\xac\xc3\xb2\xc3\x87\n\xc3\x98\xc3\xb8\r"
            "\xc3\x85\xc3\xa5\xce\x94_"
            "\xce\xa6\xce\x93\xce\x9b\xce\xa9\xce\xa0\xce\xa8\xce\xa3\xce\x98"
            "\xce\x9e\xc3\x86\xc3\xa6\xc3\x89 !#\xc2\xa4%&'()*+,-./0123456789:;<=>?\xc2\xa1"
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xc3\x84\xc3\x96\xc3\x91\xc3\x9c\xc2\xa7"
            "abcdefghijklmnopqrstuvwxyz\xc3\xa4\xc3\xb6\xc3\xb1\xc3\xbc\xc3\xa0";
        // The table is UTF-8 and has to be decoded; inserting its raw bytes would make the set
        // match parts of characters. The lambda runs on the first call and the set is kept for
        // later ones.
        for (uint32_t c : code_points(str(chars)))
            s.insert(c);
        return s;
    }();
    static const std::set<uint32_t> extension = {0x0C, '^', '{', '}', '\\',
                                                 '[',  ']', '~', '|', 0x20AC};
    if (basic.count(cp)) return 1;
    if (extension.count(cp)) return 2;
    return 0;
}

// The first characters of the text that fit in the UTF-16 units.
str first_units(const std::vector<uint32_t>& cps, int units) {
    str out;
    for (uint32_t cp : cps) {
        // The cost is taken off before the character is written, so a surrogate pair that meets a
        // single remaining unit is dropped whole. Breaking instead of skipping keeps the result a
        // prefix of the text.
        units -= utf16_units(cp);
        if (units < 0) break;
        append_utf8(out, cp);
    }
    return out;
}

void ignore_reply(const str&, const str&, const str&, int, const str&, const http_header_list&) {}

void send_to_number(int domain, const str& gateway, const str& number, const str& text,
                    trunk_header_variables& variables) {
    // This overwrites the three number entries and leaves the text entries alone, so one map can
    // serve several recipients, but set_sms_text_variables must have filled it first.
    set_sms_number_variables(domain, number, variables);
    str url = expand_trunk_header(variables, gateway);
    if (log_enabled(LOG_APP, 7))
        log_format(LOG_APP, 7, "SMS to %s through %s: %s", number, url_for_log(url), text);
    get_url(domain, str_empty, url, ignore_reply);
}

}  // namespace

void set_sms_text_variables(trunk_header_variables& v, const str& text) {
    // The three encodings are cut from the same code points, each with its own limit, so they can
    // end at different characters of a long text.
    std::vector<uint32_t> cps = code_points(text);
    str fitted;
    int cost = 0;
    bool whole = true;
    for (uint32_t cp : cps) {
        int c = gsm_cost(cp);
        if (c == 0) {
            // A character without a GSM cost discards the septet count: the text is cut again from
            // its start, now at 70 UTF-16 units, even if more than 70 characters had already
            // fitted.
            fitted = first_units(cps, 70);
            whole = false;
            break;
        }
        // With 139 septets used, a character of the extension table (cost 2) would make 141, so
        // the cut falls before it.
        if (cost + c > 140) {
            whole = false;
            break;
        }
        cost += c;
        append_utf8(fitted, cp);
    }
    // A text that fits is passed with its original bytes; the copy rebuilt from code points stands
    // in when the loop stopped early.
    v[str("text")] = url_encode(whole ? text : fitted);

    str iso;
    for (uint32_t cp : cps) {
        if (str_length(iso) >= 140) break;
        // Each code point gives one byte, so the length test above also counts characters. Line
        // breaks and other control characters become "?" too.
        bool latin = (cp >= 32 && cp <= 126) || (cp >= 160 && cp <= 255);
        str_append_char(iso, latin ? (unsigned char)cp : (unsigned char)'?');
    }
    v[str("text-iso")] = url_encode(iso);

    static const char hex[] = "0123456789abcdef";
    str utf;
    int units = 70;
    auto put = [&](uint32_t unit) {
        // Low byte first: U+20AC is written as "ac20".
        for (uint32_t byte : {unit & 0xFF, unit >> 8}) {
            str_append_char(utf, (unsigned char)hex[byte >> 4]);
            str_append_char(utf, (unsigned char)hex[byte & 15]);
        }
    };
    for (uint32_t cp : cps) {
        units -= utf16_units(cp);
        if (units < 0) break;
        if (cp >= 0x10000) {
            // Surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower
            // ten bits DE00, written as "3dd800de".
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    // Hex digits pass through a URL unchanged, so url_encode is not needed here.
    v[str("text-utf")] = utf;
}

void set_sms_number_variables(int domain, const str& number, trunk_header_variables& v) {
    v[str("to")] = url_encode(number);
    v[str("to-local")] = url_encode(format_number_dialable(domain, number));
    str global = to_global_number(domain, number);
    // The global form may be empty, hence the length test before its first character is read.
    if (str_length(global) > 0 && str_char_at(global, 0) == '+') global = str_from(global, 1);
    v[str("to-e164")] = url_encode(global);
}

str get_sms_gateway(int domain) {
    // Domain 0 or a domain without a row goes straight to the system setting, as does a domain
    // whose own sms_adr is empty.
    str gateway =
        domain > 0 && row_exists(domains, domain) ? get(domains, domain, "sms_adr") : str();
    return str_is_empty(gateway) ? read_setting("sms_adr") : gateway;
}

void send_sms_message(int domain, const str& numbers, const str& text) {
    str gateway = get_sms_gateway(domain);
    if (str_is_empty(gateway)) return;
    str_list list = split_to_list(numbers, ' ');
    if (list.empty()) return;
    trunk_header_variables variables;
    // The text is encoded once for the whole list; between recipients send_to_number replaces just
    // the number entries.
    set_sms_text_variables(variables, text);
    for (const str& number : list)
        if (!str_is_empty(number)) send_to_number(0, gateway, number, text, variables);
}

bool has_sms_recipients(int account) {
    // Without a gateway the answer is no whatever numbers are stored, so the cells are not
    // searched.
    if (str_is_empty(get_sms_gateway(get_account_domain(account)))) return false;
    for (int32_t id : select_rows(cells, str("user"), str_from_int(account)))
        if (!str_is_empty(get(cells, id, "number"))) return true;
    return false;
}

void send_sms_notifications(int account, std::list<std::pair<str, str>>& headers) {
    int domain = get_account_domain(account);
    str gateway = get_sms_gateway(domain);
    // Returning before the loop leaves the list of headers untouched.
    if (str_is_empty(gateway)) return;
    std::vector<str> texts;
    for (auto it = headers.begin(); it != headers.end();) {
        // Texts are collected first and sent after the loop. An "sms" header with an empty value
        // stays in the list. erase returns the next position, so the iterator is advanced by hand
        // only in the other branch.
        if (str_equals_cstr(it->first, "sms") && !str_is_empty(it->second)) {
            texts.push_back(it->second);
            it = headers.erase(it);
        } else {
            ++it;
        }
    }
    // The numbers are looked up once and serve each text. An account without cells has still lost
    // its "sms" headers by now.
    row_id_set numbers = select_rows(cells, str("user"), str_from_int(account));
    for (const str& text : texts) {
        trunk_header_variables variables;
        set_sms_text_variables(variables, text);
        for (int32_t id : numbers)
            send_to_number(domain, gateway, get(cells, id, "number"), text, variables);
    }
}
