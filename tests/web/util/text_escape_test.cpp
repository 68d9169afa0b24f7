// Text helpers of the pages: escapes, form coding, content types, keypad
// digits and the fitting of a language to a list.
#include "web/util/text_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "support/hex.h"
#include "web/pages/file_serving.h"
#include "web/util/delimited.h"

namespace {
namespace web_util_text_escape {

// Feeds literal inputs to the text helpers and compares the results with literal outputs. Most
// tests walk a table of cases with non-fatal checks, so one bad row does not hide the rows after
// it, and the input is printed to tell which row failed. The CSV test instead chains its helpers:
// what the quoting writes, the line and field readers must give back.
TEST(text_escape, conversions_of_the_edge_cases) {
    struct {
        str (*convert)(const str&);
        const char* in;
        const char* out;
    } cases[] = {
        {text_to_html, "a\n\nb", "a<br>\nb"},
        {text_to_html, "a\n\n\nb", "a<br>\n<br>\nb"},
        {text_to_html, "  x y\n\tz", "&nbsp;&nbsp;x y<br>\n\tz"},
        {text_to_html, "<&>", "&#60;&#38;&#62;"},
        {text_to_html, "plain words", "plain words"},
        {text_to_html, "a\r\n b  c\r\r d", "a<br>\n&nbsp;b  c<br>\n&nbsp;d"},
        {text_to_html, " ", "&nbsp;"},
        {escape_attribute, "\"<>&'x", "&#34;&#60;&#62;&#38;&#39;x"},
        {escape_script_string, "\n'", "\\012\\047"},
        {escape_quotes, "a\"b\\c", "a\\\"b\\\\c"},
        {url_encode, " /\xe9-_.aZ9", "+%2f%e9-_.aZ9"},
        {url_decode_form, "a=1&b=x%2By", "a:1\nb:x+y"},
        {url_decode_form, "%zz%4", " %4"},
        {mime_type, "x.JPG", "application/octet-stream"},
        {mime_type, "x.jpeg", "application/octet-stream"},
        {mime_type, "x.js", "application/javascript"},
        {mime_type, "a/b.css", "text/css"},
        {keypad_digits, "Ab1@z", "22009"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(c.convert(str(c.in))), c.out) << c.in;
}

TEST(text_escape, language_kept_within_the_list) {
    struct {
        const char* list;
        const char* value;
        const char* out;
    } cases[] = {
        {"en de", "fr", "en"}, {"en de", "de", "de"}, {"en de", "", "en"}, {"", "fr", "fr"}};
    for (auto& c : cases) {
        str value(c.value);
        // The value is changed in place, so each row needs a variable of its own. With the list
        // "en de", "fr" becomes the first entry, "en"; with an empty list it stays "fr".
        restrict_to_list(str(c.list), value);
        EXPECT_EQ(text_of(value), c.out) << c.list << "|" << c.value;
    }
}

TEST(text_escape, form_arguments_and_mobile_agents) {
    str_map arguments;
    // Names are decoded before they are matched: c%5B%5D and c[] both end up under c, with a space
    // before each value, giving " 2 3". The parts =9 and d add no entry, hence three.
    parse_form_arguments(str("a=1&b=x+y&c%5B%5D=2&c[]=3&=9&d"), arguments);
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(text_of(arguments[str("a")]), "1");
    EXPECT_EQ(text_of(arguments[str("b")]), "x y");
    EXPECT_EQ(text_of(arguments[str("c")]), " 2 3");
    arguments.clear();
    // %41 decodes to A, while the cut-off %4 stays as written.
    parse_form_arguments(str("A=%41%4"), arguments);
    EXPECT_EQ(text_of(arguments[str("a")]), "A%4");
    EXPECT_TRUE(is_mobile_user_agent(str("Mozilla (Linux; U) iPhone Safari")));
    EXPECT_FALSE(is_mobile_user_agent(str("Mozilla (iPhone; CPU) Mobile/15E148")));
}

TEST(text_escape, safe_file_names) {
    struct {
        const char* name;
        bool safe;
    } cases[] = {{"a.cfg", true}, {" a.cfg ", true},   {"sub/x.cfg", true}, {"", false},
                 {".a", false},   {"a/../b", false},   {"c:\\x", false},    {"/etc/passwd", false},
                 {"\\x", false},  {"http://x", false}, {"a:", true}};
    for (auto& c : cases)
        EXPECT_EQ(is_safe_file_name(str(c.name)), c.safe) << c.name;
    // The explicit length keeps the zero byte and the b; read as a C string, the name would end
    // after the a.
    EXPECT_FALSE(is_safe_file_name(str("a\0b", 3)));
}

TEST(text_escape, delimited_fields_round_trip) {
    const char* fields[] = {"plain", "with\ttab", "with \"quote\"", "two\nlines", ""};
    str line;
    for (const char* f : fields) {
        if (!str_is_empty(line) || f != fields[0]) str_append_char(line, '\t');
        str_append(line, csv_quote(str(f), '\t'));
    }
    str text = line + str("\r\nnext\r\n");
    // The line feed inside the quoted field must not end this line. The call also takes the line
    // off text, so that the last check finds "next" there.
    str first = csv_next_line(text);
    for (const char* f : fields)
        EXPECT_EQ(text_of(csv_next_field(first, '\t')), f);
    EXPECT_EQ(text_of(csv_next_line(text)), "next");
}

}  // namespace web_util_text_escape
}  // namespace
