// The XML reader: element parsing, entity decoding, attributes, framing of
// pieces and the child-reading family, with the reader's deliberate quirks.
#include "base/xml.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace {
namespace base_xml {

std::string items(const xml_node& n) {
    std::string out;
    for (const str& a : n.attributes)
        out += "[" + text_of(a) + "]";
    return out;
}

TEST(xml_reader, parses_one_element) {
    struct {
        const char* text;
        int skip;
        const char* name;
        const char* attributes;
        const char* content;
    } cases[] = {
        {"<a x=\"1\" y='2'>hi<b/>there</a>", 0, "a", "[x=\"1\"][y='2']", "hi<b/>there"},
        {"  <a x=\"1\"/>  ", 0, "a", "[x=\"1\"]", ""},
        {"<a></a>", 0, "a", "", ""},
        {"<a>text", 0, "a", "", ""},                             // no later "<"
        {"<a>text<stray", 0, "a", "", "text"},                   // content runs to the last "<"
        {"<a>x</b>", 0, "a", "", "x"},                           // the closing name is not checked
        {"<a q=\"p q\">z</a>", 0, "a", "[q=\"p q\"]", "z"},      // blank inside double quotes
        {"<a q='p q'>z</a>", 0, "a", "[q='p][q']", "z"},         // apostrophes do not protect
        {"<a q='p/q'>z</a>", 0, "a", "[q='p]", "'>z"},           // "/" in apostrophes ends the tag
        {"<a q=\"p/q>\">z</a>", 0, "a", "[q=\"p/q>\"]", "z"},    // but not in double quotes
        {"<a.b c=\"1\">z</a.b>", 0, "a", "[.b][c=\"1\"]", "z"},  // full stop is no name character
        {"< ns:tag\tk=v >body</ns:tag>", 0, "ns:tag", "[k=v]", "body"},
        {"<?xml version=\"1.0\"?><a/>", 0, "", "", ""},
        {"<!-- c --><a/>", 0, "", "", ""},
        {"</a>", 0, "", "", ""},
        {"text<a/>", 0, "", "", ""},
        {"", 0, "", "", ""},
        {"<a x=\"unfinished", 0, "a", "[x=\"unfinished]", ""},
        {"<a x y", 0, "a", "[x][y]", ""},
        {"<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<root a=\"1\"><c>v</c></root>", 1, "root",
         "[a=\"1\"]", "<c>v</c>"},
        {"<root/>", 1, "root", "", ""},
        {"<?xml version=\"1.0\"?>", 1, "", "", ""},
    };
    for (auto& c : cases) {
        xml_node n(c.text, c.skip);
        EXPECT_EQ(text_of(xml_node_name(n)), c.name) << c.text;
        EXPECT_EQ(items(n), c.attributes) << c.text;
        EXPECT_EQ(text_of(xml_content(n)), c.content) << c.text;
    }
}

TEST(xml_reader, unescapes_one_step_only) {
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;", "a <b> & \"c\" 'd'"},
        {"&amp;lt;", "&lt;"},
        {"&aquot;x&aquot;", "\"x\""},
        {"&#60;&#x3c;&nbsp;&AMP;", "&#60;&#x3c;&nbsp;&AMP;"},
        {"tail &amp", "tail &"},  // no ";" needed at the end
        {"&", "&"},
        {"&;amp;x", "&;x"},     // leading ";" skipped; the span still counts from "&"
        {"&lt\r\n", "<\n"},     // the name ends at CR; the span takes the CR
        {"&amp&lt;", "&amp<"},  // the name runs to the ";": "amp&lt" is no entity
    };
    for (auto& c : cases) {
        EXPECT_EQ(text_of(xml_unescape(c.text)), c.expected) << c.text;
        // The same past the length decoded on the stack.
        std::string pad(300, 'x');
        EXPECT_EQ(text_of(xml_unescape(str((pad + c.text).c_str()))), pad + c.expected) << c.text;
    }
    xml_node n("<a>1 &lt; 2</a>", 0);
    EXPECT_EQ(text_of(xml_text(n)), "1 < 2");
}

TEST(xml_reader, reads_attributes) {
    xml_node n(
        "<a k=\"first\" k=\"second\" raw=a&amp;b q='x&lt;y' eq=\"a=b\" e=\"\" ==lead=1 "
        "runs==\"2\" bare",
        0);
    struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"k", "first"}, {"raw", "a&amp;b"}, {"q", "x<y"}, {"eq", "a=b"},   {"e", ""},
        {"lead", "1"},  {"runs", "2"},      {"bare", ""}, {"missing", ""}, {"K", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(xml_attribute(n, c.name)), c.value) << c.name;

    struct {
        const char* value;
        const char* expected;
    } unquote[] = {
        {"", ""},
        {"\"", ""},
        {"''", ""},
        {"\"a&amp;b\"", "a&b"},
        {"'a'", "a"},
        {"\"a'", "\"a'"},
        {"a&amp;b", "a&amp;b"},
    };
    for (auto& c : unquote)
        EXPECT_EQ(text_of(xml_unquote(c.value)), c.expected) << c.value;
}

TEST(xml_reader, takes_elements_from_a_buffer) {
    struct {
        const char* buffer;
        const char* piece;
        const char* rest;
        const char* piece_if_complete;  // null: same as piece
    } cases[] = {
        {"  <a>1</a><b/>", "  <a>1</a>", "<b/>", nullptr},
        {"<a><a>x</a></a>tail", "<a><a>x</a></a>", "tail", nullptr},
        {"<?xml v?><r/>", "<?xml v?>", "<r/>", nullptr},
        {"<!-- c --><r/>", "<!-- c -->", "<r/>", nullptr},
        {"x > y<a/>", "x >", " y<a/>", nullptr},
        {"no element", "no element", "", ""},
        {"<a><b>", "<a><b>", "", ""},
        {"", "", "", ""},
    };
    for (auto& c : cases) {
        str buffer(c.buffer);
        EXPECT_EQ(text_of(xml_take_element(buffer)), c.piece) << c.buffer;
        EXPECT_EQ(text_of(buffer), c.rest) << c.buffer;
        str again(c.buffer);
        const char* expected = c.piece_if_complete ? c.piece_if_complete : c.piece;
        EXPECT_EQ(text_of(xml_take_element_if_complete(again)), expected) << c.buffer;
        EXPECT_EQ(text_of(again), c.piece_if_complete ? c.buffer : c.rest) << c.buffer;
    }
}

TEST(xml_reader, takes_until_the_matching_close) {
    struct {
        const char* buffer;
        const char* piece;
        const char* rest;
    } cases[] = {
        {"<m>1</m><m>2</m>", "<m>1</m>", "<m>2</m>"},
        {"<m><m>x</m></m>", "<m><m>x</m>", "</m>"},  // nesting is not counted
        {"<m a=\"1\">x</m><m>2</m>", "", ""},        // attributes: never ends
        {"<m/><m>2</m>", "", ""},
        {"\n<m>1</m>", "\n", "<m>1</m>"},
        {"<m>x</n>", "", ""},
        {"", "", ""},
    };
    for (auto& c : cases) {
        str buffer(c.buffer);
        EXPECT_EQ(text_of(xml_take_until_close(buffer)), c.piece) << c.buffer;
        EXPECT_EQ(text_of(buffer), c.rest) << c.buffer;
    }
}

TEST(xml_reader, reads_children) {
    // Text in front of an element travels with it and hides it: d is lost.
    xml_node n("<r><a>1</a> <!-- c --> <b>x &amp; y</b> stray <d>lost</d><a>2</a><c/></r>", 1);
    str a("keep"), b("keep"), c("keep"), d("keep"), e("keep");
    xml_read_children_5(n, "a", a, "b", b, "c", c, "d", d, "e", e);
    EXPECT_EQ(text_of(a), "2");  // the last one wins
    EXPECT_EQ(text_of(b), "x &amp; y");
    EXPECT_EQ(text_of(c), "");
    EXPECT_EQ(text_of(d), "keep");
    EXPECT_EQ(text_of(e), "keep");  // absent names keep their outputs
    str bt;
    xml_read_child_text(n, "b", bt);
    EXPECT_EQ(text_of(bt), "x & y");
    str t1, t2, t3, t4;
    xml_read_children_text_4(n, "c", t1, "b", t2, "a", t3, "zz", t4);
    EXPECT_EQ(text_of(t2) + text_of(t3), "x & y2");
}

// Documents are read by parsing the root, then each child piece in turn; a
// large document is cut without copying.
TEST(xml_reader, walks_a_document) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<rows>";
    for (int i = 0; i < 1000; i++)
        doc +=
            "<row id=\"" + std::to_string(i) + "\"><name>n" + std::to_string(i) + "</name></row>";
    doc += "</rows>";
    xml_node root(str(doc.c_str()), 1);
    ASSERT_EQ(text_of(root.name), "rows");
    str rest = xml_content(root);
    int count = 0;
    while (!str_is_empty(rest)) {
        xml_node row(xml_take_element(rest), 0);
        str name;
        xml_read_child(row, "name", name);
        EXPECT_EQ(text_of(xml_attribute(row, "id")), std::to_string(count));
        EXPECT_EQ(text_of(name), "n" + std::to_string(count));
        count++;
    }
    EXPECT_EQ(count, 1000);
}

}  // namespace base_xml
}  // namespace
