// Dial-plan rules and pattern search with the system's own regular
// expressions (no backtracking; see regex_rule.cpp), and ENUM domains.
#pragma once

#include <map>

#include "base/str.h"

// What a backslash followed by a character other than 1 to 9 stands for in a
// replacement; characters without an entry stand for themselves.
typedef std::map<unsigned char, str> regex_escape_table;

// Applies a rule "<d>pattern<d>replacement<d>flags": the expanded replacement
// alone, the matched text when the replacement is empty, empty when nothing
// matches. A search that needs more than a fixed amount of work (hostile
// texts against many quantifiers) also gives empty.
str regex_replace(const str& text, const str& rule, const regex_escape_table& escapes);
str regex_substitute(const str& text, const str& rule);

// The leftmost substring of text that the pattern matches, or empty.
str regex_find(const str& text, const str& pattern, bool ignore_case);

// "+49 (30) 1234" with suffix "e164.arpa" gives "4.3.2.1.0.3.9.4.e164.arpa".
str enum_domain(const str& number, const str& suffix);

// The steps of the engine, open for tests.
struct regex_rule_parts {
    str pattern;
    str replacement;
    str flags;
};
regex_rule_parts regex_split_rule(const str& rule);
bool regex_class_match(unsigned char c, const str& class_text, bool ignore_case);
void regex_quantifier_bounds(const str& quantifier, int& minimum, int& maximum);
