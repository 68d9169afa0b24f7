// String operations: comparison, numbers, fields, lines, header fields,
// substrings, search, trims, case, byte logic and writes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/str.h"
#include "support/hex.h"

namespace {
namespace base_str_ops {

// One table drives the comparison functions for handles and for raw bytes, so that all of them
// must agree on the same pairs. Order is by byte value and respects case: "ABC" is less than "abc"
// because 65 is below 97, though the two are equal when case is ignored.
TEST(str_ops, comparisons) {
    struct {
        // These are std::string because a C string would end at the first zero byte: "a\0b" and
        // "a\0c" would both shrink to "a", and the row could no longer show that comparison goes
        // on past a zero.
        std::string a, b;
        bool equals, nocase, less;
    } cases[] = {
        {"abc", "abc", true, true, false},
        {"ABC", "abc", false, true, true},
        {"abc", "abd", false, false, true},
        {"ab", "abc", false, false, true},
        {"b", "abc", false, false, false},
        {"", "", true, true, false},
        {"", "a", false, false, true},
        {"a", "", false, false, false},
        {"\x80", "z", false, false, false},  // bytes above 127 sort after ASCII
        {"z", "\xff", false, false, true},
        {"\xc4", "\xe4", false, false, true},  // case rules are ASCII only
        {std::string("a\0b", 3), std::string("a\0c", 3), false, false, true},
        {"[", "{", false, false, true},  // not letters: no case folding
    };
    // The pair "[" and "{" (0x5b and 0x7b) differs by 0x20 just as a letter and its capital do, so
    // folding by that bit without checking for a letter would make them equal.
    for (auto& c : cases) {
        str a = str_of(c.a), b = str_of(c.b);
        EXPECT_EQ(str_equals(a, b), c.equals) << c.a << "|" << c.b;
        EXPECT_EQ(str_differs(a, b), !c.equals) << c.a << "|" << c.b;
        EXPECT_EQ(str_equals_nocase(a, b), c.nocase) << c.a << "|" << c.b;
        EXPECT_EQ(str_less(a, b), c.less) << c.a << "|" << c.b;
        // The arguments are swapped, so the same column serves: b is greater than a exactly when a
        // is less than b, and equal texts give false both ways.
        EXPECT_EQ(str_greater(b, a), c.less) << c.a << "|" << c.b;
        EXPECT_EQ(str_equals_bytes(a, c.b.data(), int(c.b.size())), c.equals) << c.a;
        EXPECT_EQ(str_equals_bytes_nocase(a, c.b.data(), int(c.b.size())), c.nocase) << c.a;
    }
    // A null C string compares as an empty text: equal to the empty handle, different from "a".
    EXPECT_TRUE(str_equals_cstr(str(), nullptr));
    EXPECT_FALSE(str_equals_cstr(str_of("a"), nullptr));
    EXPECT_TRUE(str_equals_cstr(str_of("via"), "via"));
    // A shared prefix is not enough, whichever side is longer: "via" differs from "vi" here, and
    // "Via" from "VIAS" below.
    EXPECT_TRUE(str_ne_cstr(str_of("via"), "vi"));
    EXPECT_TRUE(str_equals_nocase_cstr(str_of("Via"), "VIA"));
    EXPECT_FALSE(str_equals_nocase_cstr(str_of("Via"), "VIAS"));
    // The length argument decides, not the bytes behind the pointer: with length 0 the "x" counts
    // as empty. A negative length does not match "x" either.
    EXPECT_TRUE(str_equals_bytes(str(), "x", 0));
    EXPECT_FALSE(str_equals_bytes(str_of("x"), "x", -1));
}

TEST(str_ops, numbers) {
    struct {
        const char* t;
        int value;
    } ints[] = {{"+-5", -5},
                {"-+5", 0},
                {"  42abc", 42},
                {"4294967297", 1},
                {"", 0},
                {"\t-7", -7},
                {"2147483648", INT_MIN},
                {"-2147483648", INT_MIN},
                {"abc", 0},
                {" + 5", 0},
                {"0012", 12},
                {"\n5", 0}};
    // Leading blanks and tabs are skipped but a line feed is not, so "\n5" gives 0. A plus may
    // stand before a minus, not after it. Digits are read until something else comes, and the
    // value wraps at 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 gives INT_MIN.
    for (auto& c : ints)
        EXPECT_EQ(str_to_int(str_of(c.t)), c.value) << c.t;

    struct {
        const char* t;
        unsigned value;
    } unsigneds[] = {
        {"4294967295", 4294967295u}, {"-5", 0}, {"+7", 7}, {"4294967296", 0}, {" 12x", 12}};
    // A plus is accepted but a minus is not, so "-5" stops before its first digit and gives 0.
    // Overflow wraps here too: 4294967296 is 2^32 and gives 0.
    for (auto& c : unsigneds)
        EXPECT_EQ(str_to_unsigned(str_of(c.t)), c.value) << c.t;

    struct {
        const char* t;
        bool number;
    } numbers[] = {{" -12 ", true}, {"", false},    {"-", false},  {"- 5", false},
                   {"5-", false},   {"5 6", false}, {"007", true}, {"+5", false},
                   {"\t3\t", true}, {" ", false},   {"1a", false}};
    // This check is stricter than the conversion above. Blanks around the number are fine, but the
    // rest must be digits with at most a minus directly before them, so "+5" and "1a" are refused
    // although str_to_int reads a value from such texts.
    for (auto& c : numbers)
        EXPECT_EQ(str_is_number(str_of(c.t)), c.number) << c.t;

    struct {
        int value, digits;
        const char* hex;
    } hexes[] = {{255, 4, "00FF"},     {-1, 0, "FFFFFFFF"}, {0x12345, 4, "2345"},
                 {0, 0, "0"},          {0, 3, "000"},       {10, -1, ""},
                 {1, 12, "000000001"}, {0xABCDEF, 2, "EF"}, {-1, 9, "0FFFFFFFF"}};
    // A digit count of 0 means as many as the value needs, and a negative one gives an empty text.
    // A smaller count keeps the low digits, so 0x12345 in 4 digits is "2345". The width stops at
    // 9: asking for 12 digits of 1 gives eight zeros and the 1.
    for (auto& c : hexes)
        EXPECT_EQ(text_of(str_hex(c.value, c.digits)), c.hex) << c.value;
}

TEST(str_ops, fields) {
    struct {
        const char* t;
        int n;
        const char* set;
        const char* field;
        const char* rest;
    } sets[] = {
        {"/a//b/", 0, "/", "a", "a//b/"}, {"/a//b/", 1, "/", "b", "b/"}, {"/a//b/", 2, "/", "", ""},
        {"  a, b ,c", 2, " ,", "c", "c"}, {"abc", 0, " ", "abc", "abc"}, {"", 0, " ", "", ""},
        {"a b", -1, " ", "a", "a b"},
    };
    // Fields count from 0, each character of the set separates, and a run of separators counts as
    // one. In "/a//b/" field 1 is therefore "b", and its rest is "b/", from the start of the field
    // to the end of the text with the trailing separator kept. Past the last field both are empty,
    // and index -1 acts like 0.
    for (auto& c : sets) {
        EXPECT_EQ(text_of(str_field_set(str_of(c.t), c.n, str_of(c.set))), c.field)
            << c.t << " " << c.n;
        EXPECT_EQ(text_of(str_rest_set(str_of(c.t), c.n, str_of(c.set))), c.rest)
            << c.t << " " << c.n;
    }

    struct {
        const char* t;
        int n;
        char sep;
        const char* field;
        const char* rest;
    } singles[] = {
        {"a b\r\nc d", 1, ' ', "b", "b\r\nc d"},
        {"a b\r\nc d", 2, ' ', "d", "d"},
        // Runs of the separator count as one, leading ones are skipped.
        {"a,,b", 1, ',', "b", "b"},
        {"a,,b", 2, ',', "", ""},
        {",,a,b", 0, ',', "a", "a,b"},
        {"a b\r\n c", 1, ' ', "b", "b\r\n c"},
        {"abc", 0, ',', "abc", "abc"},
        {"a,", 1, ',', "", ""},
        {"a\nb,c", 0, ',', "a", "a\nb,c"},
    };
    // A line break ends the field's text but does not start a new field; only the separator
    // counts. In "a b\r\nc d" with a blank, field 1 is "b", cut at the line break, and field 2 is
    // "d", so "c" is never returned by itself. The rest is not cut and runs on across the break.
    for (auto& c : singles) {
        EXPECT_EQ(text_of(str_field(str_of(c.t), c.n, c.sep)), c.field) << c.t << " " << c.n;
        EXPECT_EQ(text_of(str_rest(str_of(c.t), c.n, c.sep)), c.rest) << c.t << " " << c.n;
    }
}

TEST(str_ops, line_starts_and_ends) {
    struct {
        std::string t;
        int n;
        bool fold;
        int start;
    } cases[] = {
        {"a\r\n b\r\nc", 1, true, 7}, {"a\r\n b\r\nc", 1, false, 3}, {"abc", 1, false, 3},
        {"a\nb", 1, false, 2},        {"a\n\rb", 1, false, 3},       {"a\r\rb", 1, false, 2},
        {"a\r\rb", 2, false, 3},      {"a\n\nb", 2, false, 3},       {"abc\r\n", 1, false, 5},
        {"abc", 0, false, 0},         {"a\r\n\tb\r\nc", 1, true, 7}, {"a\r\nb", 5, false, 4},
    };
    for (auto& c : cases)
        EXPECT_EQ(str_line_start(str_of(c.t), c.n, c.fold), c.start) << c.t << " " << c.n;

    str t = str_of("ab\r\ncd\n\nef");
    struct {
        int n, end;
        const char* line;
    } lines[] = {{0, 2, "ab"}, {1, 6, "cd"}, {2, 7, ""}, {3, 10, "ef"}, {4, 10, ""}};
    for (auto& c : lines) {
        EXPECT_EQ(str_line_end(t, c.n, false), c.end) << c.n;
        EXPECT_EQ(text_of(str_line(t, c.n)), c.line) << c.n;
    }
}

TEST(str_ops, take_line) {
    struct {
        std::string buffer, line, rest;
    } cases[] = {
        {"abc\r\ndef", "abc", "def"},
        {"abc\r\n", "abc", ""},
        {"abc", "abc", ""},
        {"\r\nx", "", "x"},
        {"abc\r", "abc", ""},
        {"a\nb\nc", "a", "b\nc"},
        {"", "", ""},
        {"\n\n", "", "\n"},
    };
    for (auto& c : cases) {
        str buffer = str_of(c.buffer);
        // The call also changes its argument: the line and its line end are cut from the front of
        // the buffer. A text without a line end is taken whole.
        str line = str_take_line(buffer);
        EXPECT_EQ(text_of(line), c.line) << c.buffer;
        EXPECT_EQ(text_of(buffer), c.rest) << c.buffer;
    }
    // Taking lines one after the other walks the whole text.
    str buffer = str_of("INVITE sip:a@b SIP/2.0\r\nVia: x\r\n\r\nbody");
    std::string seen;
    // The loop must test the buffer and not the returned line, because a blank line also comes
    // back empty, as the "[]" between header and body shows. It ends because each call on a
    // non-empty buffer removes at least one byte.
    while (!str_is_empty(buffer))
        seen += "[" + text_of(str_take_line(buffer)) + "]";
    EXPECT_EQ(seen, "[INVITE sip:a@b SIP/2.0][Via: x][][body]");
}

TEST(str_ops, header_field_values) {
    struct {
        std::string t;
        const char* name;
        const char* name2;
        char sep;
        const char* trim;
        const char* value;
        const char* line;
    } cases[] = {
        {"Content-Type : text/plain\r\n", "content-type", "", ':', " \t\r\n", "text/plain",
         "Content-Type : text/plain"},
        {"Subject: a\r\n b\r\nX: y", "subject", "", ':', " \t\r\n", "a\r\n b", "Subject: a\r\n b"},
        {"Subject: a\r\n b\r\nX: y", "x", "", ':', " \t\r\n", "y", "X: y"},
        {"A: 1\r\n\r\nB: 2", "b", "", ':', " \t\r\n", "2", "B: 2"},
        {"A: 1\r\n", "b", "", ':', " \t\r\n", "", ""},
        {"X\r\nY: 2", "x", "", ':', " \t\r\n", "", "X"},
        {"f: alice\r\n", "From", "f", ':', " \t\r\n", "alice", "f: alice"},
        {"From: bob\r\nf: alice\r\n", "From", "f", ':', " \t\r\n", "bob", "From: bob"},
        {"a=1\nb= 2", "b", "", '=', "", " 2", "b= 2"},
        {"", "a", "", ':', " ", "", ""},
    };
    // Names match without regard to case, and blanks before the separator do not belong to them. A
    // folded value keeps its inner line break, since trimming works at the ends only; with an
    // empty trim set, "b= 2" keeps its blank. A line without a separator still matches by name,
    // giving an empty value but its whole line. The lookup does not stop at a blank line, so "B:
    // 2" after one is found.
    for (auto& c : cases) {
        str t = str_of(c.t);
        str name = str_of(c.name), name2 = str_of(c.name2), trim = str_of(c.trim);
        EXPECT_EQ(text_of(get_field_value_alt(t, name, name2, c.sep, trim)), c.value) << c.t;
        EXPECT_EQ(text_of(get_field_line_alt(t, name, name2, c.sep, trim)), c.line) << c.t;
        // The functions with a single name must answer as the two-name ones do when the second
        // name is empty. Rows that need the short form are left out here.
        if (str_is_empty(name2)) {
            EXPECT_EQ(text_of(get_field_value(t, name, c.sep, trim)), c.value) << c.t;
            EXPECT_EQ(text_of(get_field_line(t, name, c.sep, trim)), c.line) << c.t;
        }
    }
}

TEST(str_ops, set_field_value) {
    struct {
        std::string t;
        const char* name;
        const char* name2;
        const char* value;
        std::string result;
    } cases[] = {
        {"A: 1\r\nB: 2\r\n", "b", "", "9", "A: 1\r\nB: 9\r\n"},
        {"A: 1\r\n", "C", "", "3", "A: 1\r\nC: 3\r\n"},
        {"A: 1\r\n\r\nbody", "C", "", "3", "A: 1\r\nC: 3\r\n\r\nbody"},
        {"", "C", "", "3", "C: 3\r\n"},
        {"A: 1\r\n 2\r\nB: x\r\n", "a", "", "7", "A: 7\r\nB: x\r\n"},
        {"A: 1", "C", "", "3", "A: 1\r\nC: 3\r\n"},  // a last line without its end
        {"f: a\r\n", "From", "f", "b", "f: b\r\n"},
        {"A: 1\r\n\r\nB: 2\r\n", "B", "", "3", "A: 1\r\nB: 3\r\n\r\nB: 2\r\n"},
    };
    // A replaced field keeps the name as the text spells it, so "From" with the short form "f"
    // rewrites "f: a" to "f: b", and the old continuation lines go away. Unlike the lookup,
    // setting stops at the blank line: a "B" behind it is left alone and a new one is added before
    // it.
    for (auto& c : cases) {
        str t = str_of(c.t);
        EXPECT_EQ(text_of(set_field_value_alt(t, str_of(c.name), str_of(c.name2), str_of(c.value),
                                              ':', str_of(" "))),
                  c.result)
            << c.t;
        EXPECT_EQ(text_of(t), c.t);  // the source is left as it was
    }
    // The last argument is what goes between separator and value: a blank above, nothing here. The
    // added line ends in CR LF even though the existing line ends in LF and keeps it.
    EXPECT_EQ(text_of(set_field_value(str_of("a=1\n"), str_of("b"), str_of("2"), '=', str())),
              "a=1\nb=2\r\n");
}

// A start before the text still uses up length: start -2 with length 5 covers positions -2 to 2,
// of which 0 to 2 exist, giving "abc". With -9 and 5 nothing is left. The INT_MAX row guards
// against computing start plus length in an int, which would overflow.
TEST(str_ops, substrings_are_windows) {
    str s = str_of("abcdef");
    struct {
        const char* what;
        str result;
        const char* expected;
    } cases[] = {
        {"substr -2 5", str_substr(s, -2, 5), "abc"},
        {"substr 2 2", str_substr(s, 2, 2), "cd"},
        {"substr 4 10", str_substr(s, 4, 10), "ef"},
        {"substr 6 1", str_substr(s, 6, 1), ""},
        {"substr 1 0", str_substr(s, 1, 0), ""},
        {"substr 1 -1", str_substr(s, 1, -1), ""},
        {"substr -9 5", str_substr(s, -9, 5), ""},
        {"substr max", str_substr(s, 1, INT_MAX), "bcdef"},
        {"from -1", str_from(s, -1), "abcdef"},
        {"from 6", str_from(s, 6), ""},
        {"from 1", str_from(s, 1), "bcdef"},
        {"left 9", str_left(s, 9), "abcdef"},
        {"left -1", str_left(s, -1), ""},
        {"right 0", str_right(s, 0), ""},
        {"right 9", str_right(s, 9), "abcdef"},
        {"right 2", str_right(s, 2), "ef"},
        {"right -1", str_right(s, -1), ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(text_of(c.result), c.expected) << c.what;
        // A non-empty result must sit on the source's own block, which shows that no bytes were
        // copied. Empty results are exempt, as they need no block.
        if (!str_is_empty(c.result)) {
            EXPECT_EQ(c.result.buffer, s.buffer) << c.what;
        }
    }
}

TEST(str_ops, search) {
    struct {
        std::string s, needle;
        int first, last;
    } cases[] = {
        {"", "", -1, -1},
        {"abc", "", 0, 0},
        {"abab", "ab", 0, 2},
        {"abc", "abcd", -1, -1},
        {"aab", "ab", 1, 1},
        {"abc", "c", 2, 2},
        {"\xff\x80\xff", "\xff", 0, 2},
        {"", "a", -1, -1},
        {"aaa", "aa", 0, 1},
    };
    // An empty needle is found at 0 in a non-empty text, also by the search from the end, but not
    // in an empty one. Matches may overlap: the last "aa" in "aaa" is at 1.
    for (auto& c : cases) {
        EXPECT_EQ(str_find(str_of(c.s), str_of(c.needle)), c.first) << c.s << "|" << c.needle;
        EXPECT_EQ(str_find_last(str_of(c.s), str_of(c.needle)), c.last) << c.s << "|" << c.needle;
    }
    // A window searches only its own bytes.
    str w = str_substr(str_of("xxabxx"), 2, 2);
    // The block holds an "x" directly on both sides of this window, so a search that ran past the
    // window's bounds would find one.
    EXPECT_EQ(str_find(w, str_of("x")), -1);
    EXPECT_TRUE(str_contains_char(w, 'b'));
    EXPECT_FALSE(str_contains_char(w, 'x'));
    // The empty handle holds no zero byte, even though reading a character out of range yields 0;
    // the length has to be checked first.
    EXPECT_FALSE(str_contains_char(str(), 0));
    EXPECT_TRUE(char_in_set('\t', str_whitespace));
    EXPECT_FALSE(char_in_set('x', str()));

    const std::string token_specials = "-.!%*_+`'~";
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int c = 0; c < 256; c++) {
        bool expected = isalnum(c) || (c != 0 && token_specials.find(char(c)) != std::string::npos);
        EXPECT_EQ(is_sip_token_char((unsigned char)c), expected) << c;
    }
}

TEST(str_ops, trims) {
    str ws = str_whitespace;
    struct {
        const char* what;
        str result;
        const char* expected;
    } cases[] = {
        {"trim", str_trim(str_of("  a b \t"), ws), "a b"},
        {"left", str_trim_left(str_of("  a b \t"), ws), "a b \t"},
        {"right", str_trim_right(str_of("  a b \t"), ws), "  a b"},
        {"all blank", str_trim(str_of(" \r\n "), ws), ""},
        {"empty set", str_trim(str_of(" a "), str()), " a "},
        {"empty text", str_trim(str(), ws), ""},
        {"char", str_trim_char(str_of("xxaxx"), 'x'), "a"},
        {"left char", str_trim_left_char(str_of("xxaxx"), 'x'), "axx"},
        {"right char", str_trim_right_char(str_of("xxaxx"), 'x'), "xxa"},
        {"char all", str_trim_char(str_of("xxx"), 'x'), ""},
        {"zero byte", str_trim_char(str_of(std::string("\0a\0", 3)), '\0'), "a"},
    };
    // Only the ends are trimmed, so the blank inside "a b" stays. An empty set removes nothing,
    // and the zero byte can be trimmed like other characters.
    for (auto& c : cases)
        EXPECT_EQ(text_of(c.result), c.expected) << c.what;
}

TEST(str_ops, case_and_byte_logic) {
    str lower_already = str_of("abc-1");
    // Text that is already lower case comes back on the same block instead of in a new one.
    EXPECT_EQ(str_lower(lower_already).buffer, lower_already.buffer);  // nothing changed
    str mixed = str_of("AbC\xc4z");
    EXPECT_EQ(text_of(str_lower(mixed)), "abc\xc4z");
    EXPECT_EQ(text_of(str_upper(mixed)), "ABC\xc4Z");
    EXPECT_EQ(text_of(mixed), "AbC\xc4z");

    struct {
        const char* what;
        str result;
        std::string expected;
    } cases[] = {
        {"and", str_and(str_of("\xff\x0f\xf0"), str_of("\x0f")), std::string("\x0f\0\0", 3)},
        {"or", str_or(str_of("\x01"), str_of("\x02\x04")), std::string("\x03\0", 2)},
        {"xor", str_xor(str_of("abc"), str_of("a")), std::string("\0\0\0", 3)},
        {"xor empty", str_xor(str(), str()), ""},
        {"not", str_not(str_of(std::string("\0\x05\0", 3))), std::string("\x01\0\x01", 3)},
    };
    // Results are as long as the longer operand, and positions that only one operand has come out
    // as 0, not as that operand's byte: 01 or 02 04 gives 03 00. The "not" is logical and works
    // per byte, turning 0 into 1 and 5 into 0.
    for (auto& c : cases)
        EXPECT_EQ(text_of(c.result), c.expected) << c.what;

    str pad = str_of("ab");
    // The count may exceed the length: the text is first extended with zero bytes. 0x61 and 0x62
    // become 0x57 and 0x54, and the two added zeros become 0x36.
    str_xor_byte(pad, 0x36, 4);
    EXPECT_EQ(text_of(pad), std::string("\x57\x54\x36\x36", 4));
    str part = str_of("ab");
    str shared(part);
    // Only the first byte changes, 0x61 to 0x41, and the other handle on the block must keep "ab".
    str_xor_byte(part, 0x20, 1);
    EXPECT_EQ(text_of(part), "Ab");
    EXPECT_EQ(text_of(shared), "ab");
    str_xor_byte(part, 0x20, 0);
    EXPECT_EQ(text_of(part), "Ab");
}

TEST(str_ops, writes) {
    struct {
        std::string s;
        int index;
        char byte;
        std::string expected;
    } cases[] = {
        {"ab", 5, 'x', std::string("ab\0\0\0x", 6)},
        {"ab", 1, 'X', "aX"},
        {"ab", -1, 'x', "ab"},
        {"", 0, 'x', "x"},
        {"ab", 2, 'c', "abc"},
    };
    // Writing past the end fills the gap with zero bytes: index 5 in "ab" sets positions 2 to 4 to
    // 0. An index equal to the length appends, and a negative one leaves the text alone.
    for (auto& c : cases) {
        str s = str_of(c.s);
        str_set_char_at(s, c.index, (unsigned char)c.byte);
        EXPECT_EQ(text_of(s), c.expected) << c.s << " " << c.index;
    }

    str s;
    str_append_cstr(s, nullptr);
    str_append_bytes(s, "xyz", 0);
    str_append_bytes(s, "xyz", -3);
    str_append(s, str());
    // Appending nothing, be it null, a length of 0 or below, or an empty handle, must not take a
    // block from the pool.
    EXPECT_EQ(s.buffer, nullptr);
    str_append_cstr(s, "ab");
    str_append_char(s, 0);
    str_append_bytes(s, "xyz", 2);
    str_append(s, str_of("!"));
    // The zero byte is ordinary content, so later appends go after it, and the expected text needs
    // its explicit length of 6.
    EXPECT_EQ(text_of(s), std::string("ab\0xy!", 6));
}

}  // namespace base_str_ops
}  // namespace
