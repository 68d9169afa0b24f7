// The dial-plan regular-expression engine: rules, search and ENUM domains.
// It never backtracks: a quantified token stops as soon as the rest of its
// sequence could match, and every group is matched once, by itself. Stored
// rules depend on these semantics, so "(.*):(.*)" matches nothing on purpose.
#include "base/regex_rule.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Capture slots of one call: 0 the whole match, 1 to 9 the groups. A slot
// keeps the last text stored under its number, also by an attempt that
// failed later.
struct regex_captures {
    str slot[10];
    int group_counter = 1;
    int steps = 0;  // work done so far, bounded per call
    int depth = 0;  // nesting of the matchers
};

const int unlimited = 2147483647;

// Work bounds of one call. Each quantified token runs a trial of the rest of
// its sequence at every repetition, so the cost grows as a power of the text
// length; past these bounds the call reports no match.
const int step_limit = 1000000;
const int depth_limit = 1000;

// The text is searched as cells: kind byte (1 for the start and end marks, 0
// for a character) above the value byte.
const uint16_t cell_start = 0x100;
const uint16_t cell_end = 0x101;

inline bool is_char_cell(uint16_t cell) {
    return cell < 0x100;
}

struct matcher {
    const char* pattern;
    const uint16_t* cells;
    int cell_count;
    bool ignore_case;
    regex_captures& captures;
};

str regex_cells_to_text(const matcher& m, int position, int count) {
    std::string text;
    text.reserve(count);
    for (int i = position; i < position + count; i++)
        if (is_char_cell(m.cells[i])) text.push_back(char(m.cells[i]));
    return str(text.data(), int(text.size()));
}

// End of the class that starts at p[i] == '[', or -1 when it never closes. A
// "]" right after "[" or "[^" is a member.
int class_end(const char* p, int i, int end) {
    int from = i + 2;
    if (i + 1 < end && p[i + 1] == '^') from = i + 3;
    for (int j = from; j < end; j++)
        if (p[j] == ']') return j + 1;
    return -1;
}

// End of the first token of p[i, end), or -1 for a malformed one.
int regex_next_token(const char* p, int i, int end) {
    char c = p[i];
    if (c == '[') return class_end(p, i, end);
    if (c == '(') {
        int nesting = 1;
        int j = i + 1;
        while (j < end) {
            if (p[j] == '[') {
                j = class_end(p, j, end);
                if (j < 0) return -1;
                continue;
            }
            if (p[j] == '(') nesting++;
            if (p[j] == ')' && --nesting == 0) return j + 1;
            j++;
        }
        return -1;
    }
    if (c == '\\') return i + 1 < end ? i + 2 : i + 1;
    return i + 1;
}

// End of the quantifier that starts at p[i] (i itself when there is none).
int regex_quantifier(const char* p, int i, int end) {
    if (i >= end) return i;
    char c = p[i];
    if (c == '*' || c == '+' || c == '?') return i + 1;
    if (c == '{')
        for (int j = i + 1; j < end; j++)
            if (p[j] == '}') return j + 1;
    return i;
}

void quantifier_bounds(const char* q, int length, int& minimum, int& maximum) {
    minimum = maximum = 1;
    if (length == 0) return;
    if (q[0] == '*') {
        minimum = 0;
        maximum = unlimited;
    } else if (q[0] == '+') {
        maximum = unlimited;
    } else if (q[0] == '?') {
        minimum = 0;
    } else if (q[0] == '{' && length >= 2) {
        // Fields as str_field_set cuts them: leading commas skipped, a run
        // of commas one separator.
        static const str comma(",");
        str inner(q + 1, length - 2);
        minimum = str_to_int(str_field_set(inner, 0, comma));
        if (length > 2 && q[length - 2] == ',') {
            maximum = unlimited;
            return;
        }
        str second = str_field_set(inner, 1, comma);
        maximum = minimum;
        if (!str_is_empty(second)) {
            int n = str_to_int(second);
            if (n >= 1) maximum = n;
        }
    }
}

inline unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// The next class member at text[i], backslashes removed; false at the end.
bool next_member(const char* text, int length, int& i, unsigned char& member) {
    while (i < length) {
        if (text[i] != '\\') {
            member = text[i++];
            return true;
        }
        i++;
        if (i < length) {
            member = text[i++];
            return true;
        }
    }
    return false;
}

bool class_match(unsigned char c, const char* text, int length, bool ignore_case) {
    bool negated = false;
    int i = 0;
    if (length > 0 && text[0] == '^') {
        negated = true;
        i = 1;
    }
    if (ignore_case) c = fold(c);
    unsigned char low, dash, high;
    while (next_member(text, length, i, low)) {
        int j = i;
        if (next_member(text, length, j, dash) && dash == '-' &&
            next_member(text, length, j, high)) {
            i = j;
            if (ignore_case) {
                low = fold(low);
                high = fold(high);
            }
            if (c >= low && c <= high) return !negated;
            continue;
        }
        if (ignore_case) low = fold(low);
        if (c == low) return !negated;
    }
    return negated;
}

int regex_match_alternatives(matcher& m, int position, int begin, int end);

// Whether the step and depth bounds still allow work; counts one step.
bool may_continue(matcher& m) {
    regex_captures& cap = m.captures;
    return ++cap.steps <= step_limit && cap.depth < depth_limit;
}

// Cells consumed by one match of the token p[begin, end) at position, 0 when
// it does not match.
int match_token_once(matcher& m, int position, int begin, int end) {
    uint16_t cell = m.cells[position];
    const char* p = m.pattern;
    char c = p[begin];
    if (end - begin == 1) {
        if (c == '^') return cell == cell_start ? 1 : 0;
        if (c == '$') return cell == cell_end ? 1 : 0;
        if (c == '.') return is_char_cell(cell) ? 1 : 0;
        return cell == uint16_t((unsigned char)c) ? 1 : 0;  // a literal, also a lone "\"
    }
    if (c == '\\') return cell == uint16_t((unsigned char)p[begin + 1]) ? 1 : 0;
    if (c == '[') {
        if (!is_char_cell(cell)) return 0;
        return class_match((unsigned char)cell, p + begin + 1, end - begin - 2, m.ignore_case) ? 1
                                                                                               : 0;
    }
    // A group: it takes its number now and gives it back when it fails.
    regex_captures& cap = m.captures;
    int n = cap.group_counter++;
    int consumed = regex_match_alternatives(m, position, begin + 1, end - 1);
    if (consumed > 0) {
        if (n <= 9) {
            cap.slot[n] = regex_cells_to_text(m, position, consumed);
            cap.steps += consumed / 8;  // the copy counts as work too
        }
        return consumed;
    }
    cap.group_counter = n;
    return 0;
}

// Cells consumed by the pattern p[begin, end), which has no "|" at top
// level; 0 means failure.
int regex_match_sequence(matcher& m, int position, int begin, int end) {
    regex_captures& cap = m.captures;
    int consumed = 0;
    int i = begin;
    while (i < end) {
        int token_end = regex_next_token(m.pattern, i, end);
        if (token_end < 0) return 0;
        int rest = regex_quantifier(m.pattern, token_end, end);
        int minimum, maximum;
        quantifier_bounds(m.pattern + token_end, rest - token_end, minimum, maximum);
        int count = 0;
        while (position + consumed < m.cell_count && count < maximum) {
            if (!may_continue(m)) return 0;
            if (count >= minimum) {
                int counter = cap.group_counter;
                cap.depth++;
                int trial = regex_match_alternatives(m, position + consumed, rest, end);
                cap.depth--;
                cap.group_counter = counter;
                if (trial > 0) break;
            }
            cap.depth++;
            int n = match_token_once(m, position + consumed, i, token_end);
            cap.depth--;
            if (n == 0) break;
            consumed += n;
            count++;
        }
        if (count < minimum) return 0;
        i = rest;
    }
    return consumed;
}

int regex_match_alternatives(matcher& m, int position, int begin, int end) {
    const char* p = m.pattern;
    // Scanning the pattern is work too: deeply nested groups rescan it at
    // every level and every start position.
    m.captures.steps += (end - begin) / 4;
    bool has_bar = false;
    for (int i = begin; i < end && !has_bar; i++)
        has_bar = p[i] == '|';
    if (!has_bar) return regex_match_sequence(m, position, begin, end);
    int i = begin;
    while (i < end) {
        if (p[i] == '|') {
            if (!may_continue(m)) return 0;
            m.captures.depth++;
            int first = regex_match_alternatives(m, position, begin, i);
            if (first == 0) first = regex_match_alternatives(m, position, i + 1, end);
            m.captures.depth--;
            return first;
        }
        int token_end = regex_next_token(p, i, end);
        if (token_end < 0) return 0;
        i = regex_quantifier(p, token_end, end);
    }
    return regex_match_sequence(m, position, begin, end);
}

// The text of the leftmost attempt that consumes at least one character.
str regex_search(const str& text, const str& pattern, bool ignore_case, regex_captures& captures) {
    int length = str_length(text);
    std::vector<uint16_t> cells;
    cells.reserve(length + 2);
    cells.push_back(cell_start);
    const unsigned char* t = (const unsigned char*)str_data(text);
    for (int i = 0; i < length; i++)
        cells.push_back(t[i]);
    cells.push_back(cell_end);
    std::string p(str_data(pattern), str_length(pattern));
    matcher m{p.data(), cells.data(), int(cells.size()), ignore_case, captures};
    for (int start = 0; start < m.cell_count; start++) {
        captures.group_counter = 1;
        int consumed = regex_match_alternatives(m, start, 0, int(p.size()));
        if (captures.steps > step_limit) break;
        if (consumed > 0) {
            str found = regex_cells_to_text(m, start, consumed);
            if (!str_is_empty(found)) return found;
        }
    }
    return str();
}

bool is_literal_start_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '/';
}

}  // namespace

regex_rule_parts regex_split_rule(const str& rule) {
    regex_rule_parts parts;
    int length = str_length(rule);
    if (length == 0) return parts;
    const char* r = str_data(rule);
    char delimiter = r[0];
    str* fields[3] = {&parts.pattern, &parts.replacement, &parts.flags};
    int field = 0;
    int start = 1;
    for (int i = 1; i <= length && field < 3; i++) {
        if (i == length || r[i] == delimiter) {
            *fields[field++] = str_substr(rule, start, i - start);
            start = i + 1;
        }
    }
    return parts;
}

bool regex_class_match(unsigned char c, const str& class_text, bool ignore_case) {
    return class_match(c, str_data(class_text), str_length(class_text), ignore_case);
}

void regex_quantifier_bounds(const str& quantifier, int& minimum, int& maximum) {
    quantifier_bounds(str_data(quantifier), str_length(quantifier), minimum, maximum);
}

str regex_find(const str& text, const str& pattern, bool ignore_case) {
    if (str_is_empty(text) || str_is_empty(pattern)) return str();
    regex_captures captures;
    return regex_search(text, pattern, ignore_case, captures);
}

str regex_replace(const str& text, const str& rule, const regex_escape_table& escapes) {
    if (str_is_empty(text) || str_is_empty(rule)) return str();
    regex_rule_parts parts = regex_split_rule(rule);
    str pattern = str_is_empty(parts.replacement) ? rule : parts.pattern;
    if (str_is_empty(pattern)) return str();
    bool ignore_case = str_contains_char(parts.flags, 'i');

    // A dial plan holds many rules; a literal start that the text lacks
    // rules the pattern out without running the matcher.
    const unsigned char* p = (const unsigned char*)str_data(pattern);
    int plength = str_length(pattern);
    int run = 0;
    while (run < plength && is_literal_start_char(p[run]))
        run++;
    if (run > 0 && run < plength && str_find(text, str_left(pattern, run)) < 0) return str();

    regex_captures captures;
    captures.slot[0] = regex_search(text, pattern, ignore_case, captures);
    if (str_is_empty(captures.slot[0])) return str();
    if (str_is_empty(parts.replacement)) return captures.slot[0];

    str result;
    const char* r = str_data(parts.replacement);
    int rlength = str_length(parts.replacement);
    for (int i = 0; i < rlength; i++) {
        unsigned char c = r[i];
        if (c != '\\' || i + 1 == rlength) {
            // A backslash that ends the replacement stands for itself.
            str_append_char(result, c);
            continue;
        }
        c = r[++i];
        if (c >= '1' && c <= '9') {
            str_append(result, captures.slot[c - '0']);
            continue;
        }
        auto found = escapes.find(c);
        if (found != escapes.end())
            str_append(result, found->second);
        else
            str_append_char(result, c);
    }
    return result;
}

str regex_substitute(const str& text, const str& rule) {
    static const regex_escape_table none;
    return regex_replace(text, rule, none);
}

str enum_domain(const str& number, const str& suffix) {
    const char* n = str_data(number);
    int length = str_length(number);
    std::string digits;
    for (int i = 0; i < length; i++) {
        unsigned char c = n[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return str();
        if (c >= '0' && c <= '9') digits.push_back(char(c));
    }
    std::string out;
    out.reserve(digits.size() * 2);
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        out.push_back(*it);
        out.push_back('.');
    }
    str result(out.data(), int(out.size()));
    str_append(result, suffix);
    return result;
}
