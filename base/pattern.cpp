// Wildcard patterns for account names and numbers. The text runs through all
// pattern elements at once, one bit each: cost text length times pattern
// length, no recursion, whatever the wildcards.
#include "base/pattern.h"

#include <cstddef>
#include <cstdint>
#include <vector>

const str pattern_selector_t("t");

namespace {

inline bool is_dialable(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

// The two wildcards come first: "kind <= dialable_run" tests for one.
enum element_kind { any_run, dialable_run, one_dialable, one_any, one_byte, one_of_class, never };

struct element {
    element_kind kind;
    unsigned char byte;  // one_byte
    int members;         // one_of_class: position of the first member
    int members_end;     // one_of_class: position of the "]"
};

// Whether the class members pattern[from, to) accept c. A range must rise:
// "[5-5]", "[9-0]" and a "-" at the end accept nothing from where they stand.
bool class_accepts(const unsigned char* pattern, int from, int to, unsigned char c) {
    for (int m = from; m < to;) {
        unsigned char low = pattern[m];
        if (m + 1 < to && pattern[m + 1] == '-') {
            if (m + 2 >= to) return false;
            unsigned char high = pattern[m + 2];
            if (low >= high) return false;
            if (c >= low && c <= high) return true;
            m += 3;
            continue;
        }
        if (c == low) return true;
        m++;
    }
    return false;
}

// The pattern as elements, at most one per pattern byte, into out. Neighbouring
// wildcards are one: "*%", "%*" and "**" are "*", "%%" is "%". A class that
// never closes, or "[]", matches nothing. A backslash that ends the pattern
// matches only the end of the text, which the end of the elements demands
// anyway.
int read_elements(const unsigned char* p, int length, element* out) {
    int count = 0;
    for (int i = 0; i < length;) {
        unsigned char c = p[i];
        element e{one_byte, c, 0, 0};
        if (c == '*' || c == '%') {
            element_kind kind = c == '*' ? any_run : dialable_run;
            i++;
            if (count > 0 && out[count - 1].kind <= dialable_run) {
                if (kind == any_run) out[count - 1].kind = any_run;
                continue;
            }
            e.kind = kind;
        } else if (c == '$' || c == '?') {
            e.kind = c == '$' ? one_dialable : one_any;
            i++;
        } else if (c == '[') {
            int close = i + 1;
            while (close < length && p[close] != ']')
                close++;
            if (close == length || close == i + 1) {
                e.kind = never;
                out[count++] = e;
                break;
            }
            e.kind = one_of_class;
            e.members = i + 1;
            e.members_end = close;
            i = close + 1;
        } else if (c == '\\') {
            if (i + 1 == length) break;
            e.byte = p[i + 1];
            i += 2;
        } else {
            i++;
        }
        out[count++] = e;
    }
    return count;
}

const int passes = 1;  // the element takes in the byte and is done
const int keeps = 2;   // the wildcard takes in the byte and goes on

int effect_of(const element& e, const unsigned char* pattern, unsigned char c) {
    switch (e.kind) {
        case any_run:
            return keeps;
        case dialable_run:
            return is_dialable(c) ? keeps : 0;
        case one_dialable:
            return is_dialable(c) ? passes : 0;
        case one_any:
            return passes;
        case one_byte:
            return c == e.byte ? passes : 0;
        case one_of_class:
            return class_accepts(pattern, e.members, e.members_end, c) ? passes : 0;
        case never:
            return 0;
    }
    return 0;
}

// Bit i of a set: the text so far matches the first i elements; bit count:
// the whole pattern. A wildcard's run may be empty, so the element after a
// wildcard in the set is in it too (no two wildcards stand side by side, so
// one shift is enough).

// Patterns of fewer than 64 elements, the usual case: one word, and the
// masks of each text byte worked out when the byte first occurs.
bool match_one_word(const element* elements, int count, const unsigned char* p,
                    const unsigned char* t, int length) {
    uint64_t wildcards = 0;
    for (int i = 0; i < count; i++)
        if (elements[i].kind <= dialable_run) wildcards |= uint64_t(1) << i;
    uint64_t known[4] = {};  // bytes whose masks are worked out
    uint64_t passed[256], kept[256];
    uint64_t set = 1;
    set |= (set & wildcards) << 1;
    for (int k = 0; k < length && set; k++) {
        unsigned char c = t[k];
        if (!((known[c / 64] >> (c % 64)) & 1)) {
            known[c / 64] |= uint64_t(1) << (c % 64);
            passed[c] = kept[c] = 0;
            for (int i = 0; i < count; i++) {
                int effect = effect_of(elements[i], p, c);
                if (effect == passes) passed[c] |= uint64_t(1) << i;
                if (effect == keeps) kept[c] |= uint64_t(1) << i;
            }
        }
        uint64_t next = ((set & passed[c]) << 1) | (set & kept[c]);
        set = next | ((next & wildcards) << 1);
    }
    return (set >> count) & 1;
}

void add_after_wildcards(std::vector<uint64_t>& set, const std::vector<uint64_t>& wildcards) {
    uint64_t carry = 0;
    for (size_t w = 0; w < set.size(); w++) {
        uint64_t x = set[w] & wildcards[w];
        set[w] |= (x << 1) | carry;
        carry = x >> 63;
    }
}

// Long patterns: many words, with the masks of each text byte worked out
// once (the elements it passes, then the wildcards it keeps).
bool match_words(const element* elements, int count, const unsigned char* p, const unsigned char* t,
                 int length) {
    size_t words = size_t(count) / 64 + 1;
    std::vector<uint64_t> wildcards(words, 0);
    for (int i = 0; i < count; i++)
        if (elements[i].kind <= dialable_run) wildcards[i / 64] |= uint64_t(1) << (i % 64);
    std::vector<int> offset_by_byte(256, -1);
    std::vector<uint64_t> masks;
    std::vector<uint64_t> set(words, 0), next(words, 0);
    set[0] = 1;
    add_after_wildcards(set, wildcards);
    for (int k = 0; k < length; k++) {
        int& offset = offset_by_byte[t[k]];
        if (offset < 0) {
            offset = int(masks.size());
            masks.resize(masks.size() + 2 * words, 0);
            for (int i = 0; i < count; i++) {
                int effect = effect_of(elements[i], p, t[k]);
                if (effect == 0) continue;
                masks[offset + (effect == keeps ? words : 0) + i / 64] |= uint64_t(1) << (i % 64);
            }
        }
        const uint64_t* passed = masks.data() + offset;
        const uint64_t* kept = passed + words;
        uint64_t carry = 0, any = 0;
        for (size_t w = 0; w < words; w++) {
            uint64_t moved = set[w] & passed[w];
            next[w] = (moved << 1) | carry | (set[w] & kept[w]);
            carry = moved >> 63;
            any |= next[w];
        }
        if (!any) return false;
        add_after_wildcards(next, wildcards);
        set.swap(next);
    }
    return (set[count / 64] >> (count % 64)) & 1;
}

}  // namespace

bool pattern_match(const str& text, const str& pattern) {
    const unsigned char* p = (const unsigned char*)str_data(pattern);
    int length = str_length(pattern);
    element small[64];
    std::vector<element> large;
    element* elements = small;
    if (length > 64) {
        large.resize(length);
        elements = large.data();
    }
    int count = read_elements(p, length, elements);
    const unsigned char* t = (const unsigned char*)str_data(text);
    if (count < 64) return match_one_word(elements, count, p, t, str_length(text));
    return match_words(elements, count, p, t, str_length(text));
}
