// Wildcard number patterns.
#include "base/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace base_pattern {

// Each row holds pattern, text and expected result. The rows fix the edge rules: % takes a run,
// possibly empty, of digits, *, # and -, while $ takes exactly one digit or #. A range with equal
// or reversed ends matches nothing, so [15-5] accepts 1 but not 5. An unclosed bracket fails, and
// a lone backslash at the end adds nothing to match.
TEST(Pattern, MatchesWholeText) {
    struct {
        const char* pattern;
        const char* text;
        bool expected;
    } cases[] = {
        {"", "", true},          {"", "a", false},        {"*", "", true},
        {"*", "abc", true},      {"%", "", true},         {"%", "123", true},
        {"%", "*12#", true},     {"%", "12a", false},     {"1%", "1", true},
        {"1%", "1-555", true},   {"1%", "1a", false},     {"$$$", "123", true},
        {"$$$", "#12", true},    {"$$$", "12", false},    {"$$$", "1234", false},
        {"$$$", "12a", false},   {"40*", "40", true},     {"40*", "401", true},
        {"40*", "40abc", true},  {"?0", "10", true},      {"?0", "0", false},
        {"[1-3]5", "25", true},  {"[1-3]5", "45", false}, {"[135]", "3", true},
        {"[5-5]", "5", false},   {"[3-1]5", "25", false}, {"[12", "1", false},
        {"[]", "", false},       {"[]", "]", false},      {"\\*12", "*12", true},
        {"\\*12", "512", false}, {"ab\\", "ab", true},    {"ab\\", "ab\\", false},
        {"*@*", "a@b", true},    {"4%5", "4-125", true},  {"4%5", "4a5", false},
        {"Abc", "abc", false},   {"[15-5]", "1", true},   {"[15-5]", "5", false},
        {"[1-]", "1", false},    {"[1-]", "2", false},    {"[*]", "*", true},
        {"*%", "a1", true},      {"%*", "1a", true},      {"%%", "1a", false},
        {"%%5", "125", true},    {"*[12", "1", false},    {"\\", "", true},
    };
    // The call takes the text first, the reverse of the column order in the table.
    for (auto& c : cases)
        EXPECT_EQ(pattern_match(c.text, c.pattern), c.expected) << c.pattern << " on " << c.text;
}

// Without remembering failed positions these would take exponential time.
TEST(Pattern, HostileTextsStayPolynomial) {
    // The trailing x and y differ only at the very end, so plain backtracking would try every way
    // of sharing 3000 ones among 30 wildcards before failing.
    std::string text(3000, '1');
    std::string stars;
    for (int i = 0; i < 30; i++)
        stars += "*1";
    EXPECT_FALSE(pattern_match(str((text + "x").c_str()), str((stars + "y").c_str())));
    EXPECT_TRUE(pattern_match(str(text.c_str()), str(stars.c_str())));
    std::string percents;
    for (int i = 0; i < 30; i++)
        percents += "%1";
    EXPECT_FALSE(pattern_match(str((text + "x").c_str()), str((percents + "$$").c_str())));
    // Thousands of wildcards against a text as long: neither a table of
    // every text position and wildcard nor one stack frame per wildcard.
    std::string many;
    // One table entry per text position and wildcard would mean 20000 * 20000, or 400 million
    // entries. In the matching case no character is spare, so every star has to match nothing.
    for (int i = 0; i < 20000; i++)
        many += "*1";
    std::string ones(20000, '1');
    EXPECT_FALSE(pattern_match(str((ones + "x").c_str()), str((many + "y").c_str())));
    EXPECT_TRUE(pattern_match(str(ones.c_str()), str(many.c_str())));
}

}  // namespace base_pattern
}  // namespace
