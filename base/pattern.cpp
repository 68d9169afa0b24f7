// Wildcard patterns for account names and numbers. Every "*" and "%" tries
// each run length in turn; failed (text position, wildcard) pairs are
// remembered, so hostile texts cost polynomial, not exponential, time.
#include "base/pattern.h"

#include <cstddef>
#include <vector>

#include "accounts/account_lookup.h"
#include "sip/uri.h"

const str pattern_selector_t("t");

namespace {

inline bool is_dialable(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

struct pattern_matcher {
    const unsigned char* text;
    int text_length;
    const unsigned char* pattern;
    int pattern_length;
    std::vector<int> wildcard_number;  // by pattern position, -1 for other elements
    int wildcards = 0;
    std::vector<bool> failed;  // (text position, wildcard number) pairs known to fail

    bool known_failure(int t, int w) const {
        return !failed.empty() && failed[size_t(t) * wildcards + w];
    }
    void mark_failure(int t, int w) {
        if (failed.empty()) failed.assign(size_t(text_length + 1) * wildcards, false);
        failed[size_t(t) * wildcards + w] = true;
    }

    // Whether text[t..] matches pattern[p..].
    bool match(int t, int p) {
        while (p < pattern_length) {
            unsigned char c = pattern[p];
            if (c == '*' || c == '%') {
                // A wildcard that failed from a later position fails for every
                // longer run too, so each position is tried once per wildcard.
                int w = wildcard_number[p];
                int run = t;
                for (;; run++) {
                    if (known_failure(run, w)) break;
                    if (match(run, p + 1)) return true;
                    if (run == text_length || (c == '%' && !is_dialable(text[run]))) {
                        mark_failure(run, w);
                        break;
                    }
                }
                for (int r = t; r < run; r++)
                    mark_failure(r, w);
                return false;
            }
            if (c == '$') {
                if (t == text_length || !is_dialable(text[t])) return false;
                t++;
                p++;
                continue;
            }
            if (c == '?') {
                if (t == text_length) return false;
                t++;
                p++;
                continue;
            }
            if (c == '[') {
                int close = p + 1;
                while (close < pattern_length && pattern[close] != ']')
                    close++;
                if (close == pattern_length || close == p + 1) return false;
                bool accepted = false;
                for (int m = p + 1; m < close && !accepted;) {
                    unsigned char low = pattern[m];
                    if (m + 1 < close && pattern[m + 1] == '-') {
                        // A range must rise; "[5-5]", "[9-0]" and a trailing "-"
                        // make the whole match fail.
                        if (m + 2 >= close) return false;
                        unsigned char high = pattern[m + 2];
                        if (low >= high) return false;
                        accepted = t < text_length && text[t] >= low && text[t] <= high;
                        m += 3;
                        continue;
                    }
                    accepted = t < text_length && text[t] == low;
                    m++;
                }
                if (!accepted) return false;
                t++;
                p = close + 1;
                continue;
            }
            if (c == '\\') {
                if (p + 1 == pattern_length) return t == text_length;
                if (t == text_length || text[t] != pattern[p + 1]) return false;
                t++;
                p += 2;
                continue;
            }
            if (t == text_length || text[t] != c) return false;
            t++;
            p++;
        }
        return t == text_length;
    }
};

}  // namespace

bool pattern_match(const str& text, const str& pattern) {
    pattern_matcher m;
    m.text = (const unsigned char*)str_data(text);
    m.text_length = str_length(text);
    m.pattern = (const unsigned char*)str_data(pattern);
    m.pattern_length = str_length(pattern);
    m.wildcard_number.assign(m.pattern_length, -1);
    for (int p = 0; p < m.pattern_length; p++) {
        unsigned char c = m.pattern[p];
        if (c == '*' || c == '%') {
            m.wildcard_number[p] = m.wildcards++;
        } else if (c == '\\') {
            p++;  // the escaped character is no wildcard
        } else if (c == '[') {
            while (p + 1 < m.pattern_length && m.pattern[p + 1] != ']')
                p++;
        }
    }
    return m.match(0, 0);
}

bool match_domain_pattern(const str& user, const str& host, const str& selector, int domain_id) {
    static const str colon(":");
    if (str_differs(str_field_set(selector, 0, colon), pattern_selector_t)) return false;
    if (find_domain(host) != domain_id) return false;
    return pattern_match(user, str_rest_set(selector, 1, colon));
}

bool match_domain_pattern(uri& address, const str& selector, int domain_id) {
    return match_domain_pattern(uri_user(address), uri_host(address), selector, domain_id);
}
