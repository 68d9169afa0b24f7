// Writing XML elements: the exact bytes of documents, indentation, and the
// round trip through the reader.
#include "base/xml_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace {
namespace base_xml_writer {

// Elements are put together from a name, attributes, text and children, and xml_to_text turns them
// into bytes that are compared whole. Its second argument asks for the XML declaration in front.
// The flag given to the constructor selects indentation: with true, children go on lines of their
// own, with false nothing is put between them. The last test hands the result to the reader and
// expects the original texts back.
TEST(xml_writer, writes_elements) {
    xml_element text("a", "x<y");
    EXPECT_EQ(text_of(xml_to_text(text, false)), "<a>x&lt;y</a>");

    xml_element empty("a", "");
    xml_add_attribute(empty, "k", "v");
    EXPECT_EQ(text_of(xml_to_text(empty, false)), "<a k=\"v\"/>");
    xml_add_attribute(empty, "q", "say \"hi\"");
    EXPECT_EQ(
        text_of(xml_to_text(empty, true)),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a k=\"v\" q=\"say &quot;hi&quot;\"/>");

    xml_element nameless(false);
    xml_add_text(nameless, "content");
    // Without a name there is no output at all, not even the declaration that true asks for.
    EXPECT_EQ(text_of(xml_to_text(nameless, true)), "");

    // The settings-file form: one line, no separators, no final line end.
    xml_element root(false);
    root.name = "pbx";
    xml_add_child(root, xml_element("a", "1"));
    xml_add_child(root, xml_element("b", ""));
    EXPECT_EQ(text_of(xml_to_text(root, true)),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx><a>1</a><b/></pbx>");
}

TEST(xml_writer, indents_children) {
    xml_element grandchild("g", "t");
    xml_element child(true);
    child.name = "c1";
    xml_add_child(child, grandchild);
    xml_element parent(true);
    parent.name = "p";
    xml_add_child(parent, child);
    // Indentation reaches into the text too: the line feed in "a\nb" comes out as CR LF and two
    // blanks, so an indented text does not keep its exact bytes.
    xml_add_child(parent, xml_element("c2", "a\nb"));
    EXPECT_EQ(text_of(xml_to_text(parent, false)),
              "<p>\r\n  <c1>\r\n    <g>t</g>\r\n  </c1>\r\n  <c2>a\r\n  b</c2>\r\n</p>");

    // Text after a child clears has_children: no line end before the close.
    xml_element mixed(true);
    mixed.name = "m";
    xml_add_child(mixed, xml_element("c", "1"));
    xml_add_text(mixed, "z");
    EXPECT_EQ(text_of(xml_to_text(mixed, false)), "<m>\r\n  <c>1</c>z</m>");

    // A child without a name adds nothing but still counts as a child.
    xml_element only(true);
    only.name = "o";
    xml_add_text(only, "x");
    xml_add_child(only, xml_element(false));
    EXPECT_EQ(text_of(xml_to_text(only, false)), "<o>x\r\n</o>");
}

TEST(xml_writer, reads_back_what_it_wrote) {
    const char* texts[] = {"plain",
                           "a & b < c > d",
                           "\"quoted\" 'apos'",
                           "&amp; stays &amp;",
                           "caf\xc3\xa9 \xe2\x82\xac",
                           "",
                           "line\nbreak\ttab"};
    // This root must not indent: the text with a line feed would gain a CR and blanks, and the
    // comparison below would fail.
    xml_element root(false);
    root.name = "rows";
    for (const char* t : texts) {
        xml_element row("row", t);
        xml_add_attribute(row, "v", "id \"7\" & more");
        xml_add_child(root, row);
    }
    str doc = xml_to_text(root, true);
    // The 1 skips the declaration, which would otherwise be taken for the element and leave the
    // name empty.
    xml_node back(doc, 1);
    ASSERT_EQ(text_of(back.name), "rows");
    str rest = xml_content(back);
    for (const char* t : texts) {
        // Each call cuts one row off the front of rest, so the rows must come back in the order
        // they were added.
        xml_node row(xml_take_element(rest), 0);
        EXPECT_EQ(text_of(row.name), "row");
        EXPECT_EQ(text_of(xml_text(row)), t);
        EXPECT_EQ(text_of(xml_attribute(row, "v")), "id \"7\" & more");
    }
    // Nothing may be left over: the document holds no more rows than there are texts.
    EXPECT_TRUE(str_is_empty(rest));
}

}  // namespace base_xml_writer
}  // namespace
