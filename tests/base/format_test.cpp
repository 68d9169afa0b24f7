// The formatting routine: every conversion, widths, unknown letters, and
// arguments of the wrong kind.
#include "base/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/hex.h"

namespace {
namespace base_format {

TEST(format, conversions) {
    str empty;
    str word("a\"b");
    str bytes("\x0a\xff", 2);
    str markup("<a href='x'>&</a>");
    str accent("\xc3\xa9");  // e with acute accent
    struct {
        const char* what;
        str result;
        std::string expected;
    } cases[] = {
        {"percent after d", str_format("%d%%", 50), "50%"},
        {"double percent", str_format("%%%%EOF"), "%%EOF"},
        {"x large", str_format("%x", 0x12345), "2345"},
        {"x small", str_format("%x", 10), "000A"},
        {"x negative", str_format("%x", -1), "FFFF"},
        {"x width ignored", str_format("%8x", 10), "000A"},
        {"h", str_format("%h", bytes), "0aff"},
        {"H", str_format("%H", bytes), "0AFF"},
        {"h empty", str_format("[%h]", empty), "[]"},
        {"j", str_format("%j", word), "\"a\\\"b\""},
        {"j empty", str_format("%j", empty), "\"\""},
        {"j accent", str_format("%j", accent), "\"\\u00E9\""},
        {"m", str_format("%m", markup), "&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt;"},
        {"s empty", str_format("a%sb", empty), "ab"},
        {"S null", str_format("a%Sb", static_cast<const char*>(nullptr)), "ab"},
        {"S", str_format("%S=%d", "port", 5060), "port=5060"},
        {"q unknown", str_format("%q%d", 7), "7"},
        {"d width", str_format("%2d", 5), "05"},
        {"d zero width", str_format("%04d", 7), "0007"},
        {"d width negative", str_format("%3d", -5), "-05"},
        {"d width exceeded", str_format("%2d", 123), "123"},
        {"d zero negative", str_format("%05d", -42), "-0042"},
        {"d blank pad", str_format("%12d", 5), "           5"},
        {"d zero no pad", str_format("%012d", 5), "5"},
        {"time", str_format("12:%2dA", 5), "12:05A"},
        {"d min", str_format("%d", INT_MIN), "-2147483648"},
        {"u", str_format("%u", -1), "4294967295"},
        {"u width ignored", str_format("%5u", 3), "3"},
        {"c", str_format("%c%c", 'o', 0x14b), "oK"},
        {"lone percent", str_format("abc%"), "abc"},
        {"percent and width", str_format("abc%05"), "abc"},
        {"ld", str_format("%ld", 5), "d"},
        {"minus flag", str_format("%-5d", 5), "5d"},
        {"precision", str_format("%.2f", 5), "2f"},
        {"hd takes a str", str_format("%hd", bytes), "0affd"},
        {"no conversions", str_format("plain text"), "plain text"},
        {"null format", str_format(nullptr), ""},
        {"s", str_format("<%s|%s>", word, str("x")), "<a\"b|x>"},
        {"str_arg", str_format("%s", str_arg(word)), "a\"b"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(c.result), c.expected) << c.what;
    int counter = 42;
    EXPECT_EQ(text_of(str_format("%d", int_arg(&counter))), "42");
}

TEST(format, arguments_of_another_kind_print_nothing) {
    str s("text");
    struct {
        const char* what;
        str result;
        std::string expected;
    } cases[] = {
        {"str for d", str_format("[%d]", s), "[]"},
        {"int for s", str_format("[%s]", 5), "[]"},
        {"C string for s", str_format("[%s]", "x"), "[]"},
        {"missing argument", str_format("[%d][%s]"), "[][]"},
        {"mismatch consumes", str_format("%d|%s", s, s), "|text"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(c.result), c.expected) << c.what;
}

TEST(format, long_outputs) {
    str chunk("0123456789");
    str long_text;
    for (int i = 0; i < 100; i++)
        str_append(long_text, chunk);
    str out = str_format("<%s>%H", long_text, long_text);
    EXPECT_EQ(str_length(out), 1002 + 2000);
    EXPECT_EQ(str_char_at(out, 1001), '>');
    EXPECT_EQ(text_of(str_right(out, 6)), "373839");
}

}  // namespace base_format
}  // namespace
