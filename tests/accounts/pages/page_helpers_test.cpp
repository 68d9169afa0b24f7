// The page helpers: rows in key order with and without numbers, letter
// groups, link templates, options, inputs and script strings.
#include "accounts/pages/page_helpers.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace accounts_pages_page_helpers {

TEST(page_helpers, rows_in_key_order) {
    // The keys go in as b, a, c, so the order of the output can only come from the map.
    row_map rows;
    rows[str("b")] = str("<td>B</td>");
    rows[str("a")] = str("<td>A</td>");
    rows[str("c")] = str("<td>C</td>");
    EXPECT_EQ(text_of(format_map_rows(rows, true, true)),
              "<tr><td>1</td><td>A</td></tr>\r\n<tr><td>2</td><td>B</td></tr>\r\n"
              "<tr><td>3</td><td>C</td></tr>\r\n");
    // With the second argument false the cells come without their tr element; the numbers stay.
    EXPECT_EQ(text_of(format_map_rows(rows, false, true)),
              "<td>1</td><td>A</td>\r\n<td>2</td><td>B</td>\r\n<td>3</td><td>C</td>\r\n");
    // Here the list comes out in descending key order and without numbers.
    EXPECT_EQ(text_of(format_list_rows(rows, true)),
              "<tr><td>C</td></tr>\r\n<tr><td>B</td></tr>\r\n<tr><td>A</td></tr>\r\n");
    EXPECT_EQ(text_of(format_map_rows(row_map(), true, true)), "");

    // Capitals sort before small letters, so the order is Bob, anna, bert. The heading is put in
    // upper case, which is why B appears twice, on both sides of A.
    row_map names;
    names[str("anna")] = str("a");
    names[str("Bob")] = str("b");
    names[str("bert")] = str("c");
    EXPECT_EQ(text_of(format_letter_groups(names)),
              "<div class=\"letter_grouping\">B</div>b<div class=\"letter_grouping\">A</div>a"
              "<div class=\"letter_grouping\">B</div>c");
    // An empty key must not be read for its first letter; it gets an empty heading.
    row_map odd;
    odd[str("")] = str("e");
    odd[str("0x")] = str("z");
    EXPECT_EQ(text_of(format_letter_groups(odd)),
              "<div class=\"letter_grouping\"></div>e"
              "<div class=\"letter_grouping\">0</div>z");
}

TEST(page_helpers, links_elements_and_script_strings) {
    // "$1" and "$2" take the two values and "$$" gives one dollar sign. An unknown pair such as
    // "$x" vanishes, and so does a lone dollar at the end.
    struct {
        const char* link;
        const char* expected;
    } links[] = {
        {"a$1b$2c$$d$xe", "a7bNc$de"},
        {"end$", "end"},
        {"$1$1", "77"},
    };
    for (auto& t : links)
        EXPECT_EQ(text_of(expand_link_template(str(t.link), str("7"), str("N"))), t.expected) << t.link;
    // An inserted value is not expanded again, so a value of "$2" stays as it is.
    EXPECT_EQ(text_of(expand_link_template(str("$1"), str("$2"), str("no"))), "$2");
    // The selected value is recognised although it holds a quote that is escaped in the output.
    EXPECT_EQ(text_of(format_option(str("a\"b"), str("<x>"), str("a\"b"))),
              "<option value=\"a&#34;b\" selected=\"selected\">&#60;x&#62;</option>\r\n");
    EXPECT_EQ(text_of(format_option(str("1"), str("one"), str("2"))),
              "<option value=\"1\">one</option>\r\n");
    EXPECT_EQ(text_of(format_input(str("n"), str("'v'"), 40)),
              "<input name=\"n\" value=\"&#39;v&#39;\" style=\"width:40px;\">");
    // A width of 0 means no style attribute.
    EXPECT_EQ(text_of(format_input(str("n"), str("v"), 0)), "<input name=\"n\" value=\"v\">");
    // The carriage return is dropped and the line feed becomes backslash n, so the text stays on
    // one line inside the script string.
    EXPECT_EQ(text_of(escape_for_script_string(str("it's\r\na\\b\r\n"))), "it\\'s\\na\\\\b\\n");
}

}  // namespace accounts_pages_page_helpers
}  // namespace
