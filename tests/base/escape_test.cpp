// Escaping for XML text, XML attributes and JSON strings.
#include "base/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace {
namespace base_escape {

TEST(escape, xml_escape) {
    struct {
        std::string in, out;
    } cases[] = {
        {"plain text 123", "plain text 123"},
        {"&amp;", "&amp;amp;"},
        {"'\"&<>", "&apos;&quot;&amp;&lt;&gt;"},
        {"a<b>c", "a&lt;b&gt;c"},
        {"\t\r\n\x01\xff\xc3\xa9", "\t\r\n\x01\xff\xc3\xa9"},
        {std::string("a\0&", 3), std::string("a\0&amp;", 7)},
        {"", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(xml_escape(str_of(c.in))), c.out) << c.in;
    str clean("nothing to do");
    EXPECT_EQ(xml_escape(clean).buffer, clean.buffer);  // no copy
}

TEST(escape, xml_quote_always_escapes_markup) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a<b", "\"a&lt;b\""},
        {"x&y", "\"x&amp;y\""},
        {"say \"hi\" <now>", "\"say &quot;hi&quot; &lt;now&gt;\""},
        {"it's", "\"it&apos;s\""},
        {"", "\"\""},
        {"plain", "\"plain\""},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(xml_quote(str_of(c.in))), c.out) << c.in;
}

TEST(escape, json_escape) {
    struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"printable", "Hello, World! {}[]:/", "Hello, World! {}[]:/"},
        {"tab", "a\tb", "a\\tb"},
        {"short forms", "\x08\x0c\n\r", "\\b\\f\\n\\r"},
        {"vertical tab", "\x0b", "\\u000B"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"control", std::string("\x01\0", 2), "\\u0001\\u0000"},
        {"delete", "\x7f", "\\u007F"},
        {"two bytes", "\xc3\xa9", "\\u00E9"},
        {"three bytes", "\xe2\x82\xac", "\\u20AC"},
        {"beyond the BMP", "\xf0\x9f\x98\x80", "\\uD83D\\uDE00"},
        {"last code point", "\xf4\x8f\xbf\xbf", "\\uDBFF\\uDFFF"},
        {"mixed", "x\xc3\xa9y\"", "x\\u00E9y\\\""},
        // Bytes that start no valid sequence stand for themselves, one by one.
        {"lone continuation", "\x80", "\\u0080"},
        {"truncated", "\xe2\x82", "\\u00E2\\u0082"},
        {"overlong slash", "\xc0\xaf", "\\u00C0\\u00AF"},
        {"encoded surrogate", "\xed\xa0\x80", "\\u00ED\\u00A0\\u0080"},
        {"beyond unicode", "\xf4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},
        {"empty", "", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(json_escape(str_of(c.in))), c.out) << c.what;
    str clean("no escapes here");
    EXPECT_EQ(json_escape(clean).buffer, clean.buffer);  // no copy
}

}  // namespace base_escape
}  // namespace
