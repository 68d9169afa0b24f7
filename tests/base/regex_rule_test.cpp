// Dial-plan rules: their non-backtracking semantics, classes, quantifiers,
// capture slots, replacement escapes, the literal-start pre-check and ENUM.
#include "base/regex_rule.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace base_regex_rule {

TEST(RegexRule, RulesRewriteNumbers) {
    struct {
        const char* rule;
        const char* text;
        const char* expected;
    } cases[] = {
        {"!^9(.*)!\\1!", "9123", "123"},
        {"!^9(.*)!\\1!", "8123", ""},
        {"!abc!x!", "zabcz", "x"},      // the replacement alone
        {"!^9!!", "9123", ""},          // whole rule is the pattern: "!" before "^"
        {"!9!!", "x!9!!", "!9!!"},      // ... delimiters and all
        {"!ab*c!x!", "ac", ""},         // literal start "ab" not in the text
        {"!(1)!\\0\\1!", "1", "01"},    // "\0" is a plain 0
        {"!(1)!a\\\\b!", "1", "a\\b"},  // "\\" is one backslash
        {"!(1)!ab\\!", "1", "ab\\"},    // a final backslash stays
        {"!^00(.*)!+\\1!", "004930123", "+4930123"},
        {"!^([0-9]{3})([0-9]*)!\\1-\\2!", "5551234", "555-1234"},
        {"!^9(1[0-9]{10})!\\1!i", "914155551234", "14155551234"},
        {"!([^:]*):(.*)!\\2@\\1!", "user:host", "host@user"},
        {"!(.*):(.*)!\\2@\\1!", "user:host", ""},  // the first group eats the colon
        {"!([0-9])+!\\1\\2\\3!", "123", "123"},    // a repeated group numbers each pass
        {"!(a)x|a(b)!\\1\\2!", "ab", "ab"},        // slot 1 kept from the failed branch
        {"!(1|12)3!x!", "123", ""},                // first alternative wins, no retry
        {"!(12|1)3!x!", "123", "x"},
        {"![a-c]+!\\1x!i", "ABC", "x"},  // unset slot gives nothing
        {"!^abc!x!i", "ABC", ""},        // literals keep their case
        {"", "123", ""},
        {"!^9(.*)!\\1!", "", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(regex_substitute(c.text, c.rule)), c.expected) << c.rule << " on " << c.text;
}

TEST(RegexRule, FindsLeftmostMatch) {
    struct {
        const char* pattern;
        const char* text;
        bool ignore_case;
        const char* expected;
    } cases[] = {
        {"x.*y", "xaybyc", false, "xay"},      // "*" not last: stops as early as it can
        {"x(.*)", "xaybyc", false, "xaybyc"},  // last in its group: takes all
        {"(a*)b", "b", false, ""},             // an empty group fails
        {"(a*)?b", "b", false, "b"},
        {"^$", "", false, ""},
        {"^$", "x", false, ""},
        {"^a", "abc", false, "a"},  // anchors are dropped from the result
        {"c$", "abcc", false, "c"},
        {"[a]", "A", true, "A"},
        {"a", "A", true, ""},
        {"cat|dog", "hotdog", false, "dog"},
        {"a|ab", "ab", false, "a"},
        {"|b", "ab", false, "b"},
        {"a{b", "xa{b", false, "a{b"},  // "{" without "}" is a literal
        {"*a", "x*a", false, "*a"},     // a quantifier where a token belongs
        {"a{2,3}", "aaaa", false, "aaa"},
        {"a{3}", "aa", false, ""},
        {"a{4,2}", "aaaaa", false, ""},  // minimum above maximum
        {"a{,2}b", "aab", false, "aab"},
        {"\\.", "a.b", false, "."},
        {"\\d", "1d", false, "d"},         // no shorthand classes
        {"[abc", "abc", false, ""},        // malformed class
        {"(ab", "ab", false, ""},          // unclosed group
        {"(a[)]b)", "a)b", false, "a)b"},  // a class inside a group hides its ")"
        {"[]a]+", "x]a", false, "]a"},
        {"[^]]", "]x", false, "x"},
        {"", "abc", false, ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(regex_find(c.text, c.pattern, c.ignore_case)), c.expected)
            << c.pattern << " on " << c.text;
}

TEST(RegexRule, ClassMembersAndRanges) {
    struct {
        const char* cls;
        char c;
        bool ignore_case;
        bool expected;
    } cases[] = {
        {"a\\-z", 'm', false, true},  // an escaped "-" still forms a range
        {"-a", '-', false, true},    {"a-", '-', false, true},    {"a-", 'b', false, false},
        {"^0-9", 'x', false, true},  {"^0-9", '5', false, false}, {"A-C", 'b', true, true},
        {"A-C", 'b', false, false},  {"z-a", 'm', false, false},  // a falling range holds nothing
        {"\\]", ']', false, true},   {"^", 'x', false, true},  // a negated empty class accepts all
    };
    for (auto& c : cases)
        EXPECT_EQ(regex_class_match(c.c, c.cls, c.ignore_case), c.expected) << c.cls << " " << c.c;
}

TEST(RegexRule, QuantifierBounds) {
    const int u = 2147483647;
    struct {
        const char* q;
        int minimum;
        int maximum;
    } cases[] = {
        {"", 1, 1},      {"*", 0, u},    {"+", 1, u},      {"?", 0, 1},
        {"{3}", 3, 3},   {"{3,}", 3, u}, {"{2,5}", 2, 5},  {"{,4}", 4, 4},
        {"{5,0}", 5, 5}, {"{x}", 0, 0},  {"{2,,5}", 2, 5},
    };
    for (auto& c : cases) {
        int minimum = -1, maximum = -1;
        regex_quantifier_bounds(c.q, minimum, maximum);
        EXPECT_EQ(minimum, c.minimum) << c.q;
        EXPECT_EQ(maximum, c.maximum) << c.q;
    }
}

TEST(RegexRule, SplitsRulesAndUsesEscapeTable) {
    regex_rule_parts p = regex_split_rule("!a!b!i!extra");
    EXPECT_EQ(text_of(p.pattern), "a");
    EXPECT_EQ(text_of(p.replacement), "b");
    EXPECT_EQ(text_of(p.flags), "i");
    p = regex_split_rule("#x");
    EXPECT_EQ(text_of(p.pattern), "x");
    EXPECT_EQ(text_of(p.replacement), "");
    p = regex_split_rule("");
    EXPECT_TRUE(str_is_empty(p.pattern) && str_is_empty(p.replacement) && str_is_empty(p.flags));

    regex_escape_table table;
    table['h'] = "pbx.example.com";
    table['0'] = "zero";
    EXPECT_EQ(text_of(regex_replace("12", "!(12)!\\1@\\h;\\0!", table)), "12@pbx.example.com;zero");
}

TEST(RegexRule, EnumDomains) {
    struct {
        const char* number;
        const char* expected;
    } cases[] = {
        {"+49 (30) 1234", "4.3.2.1.0.3.9.4.e164.arpa"},
        {"49x30", ""},
        {"", "e164.arpa"},
        {"+", "e164.arpa"},
        {"1+2", "2.1.e164.arpa"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(enum_domain(c.number, "e164.arpa")), c.expected) << c.number;
}

// Each quantified token tries the rest of its sequence at every repetition;
// a long text against many such tokens ends with no match instead of running
// for hours.
TEST(RegexRule, BoundsWorkOnLongTexts) {
    std::string text(20000, 'a');
    EXPECT_EQ(text_of(regex_find(str(text.data(), int(text.size())), "a*a*a*a*a*a*b", false)), "");
    // Ordinary work on the same text still succeeds.
    EXPECT_EQ(str_length(regex_find(str(text.data(), int(text.size())), "a+", false)), 20000);
    std::string deep(5000, '(');
    EXPECT_EQ(text_of(regex_find("abc", str(deep.data(), int(deep.size())) + "a", false)), "");
    // Well-formed deep nesting is rescanned at every level and start
    // position: that scanning counts against the bound too.
    std::string nested = std::string(2000, '(') + "a" + std::string(2000, ')');
    std::string others(4000, 'b');
    EXPECT_EQ(text_of(regex_find(str(others.data(), int(others.size())),
                           str(nested.data(), int(nested.size())), false)),
              "");
    nested = std::string(100, '(') + "a" + std::string(100, ')');
    EXPECT_EQ(text_of(regex_find("xa", str(nested.data(), int(nested.size())), false)), "a");
}

}  // namespace base_regex_rule
}  // namespace
