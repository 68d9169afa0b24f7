// The message record: what each half reads from a message, the same cuts as
// the nested reading with base/xml.cpp on odd texts, long messages past the
// record's own room, and the values as handlers take them.
#include "link/common/link_message.h"

#include <gtest/gtest.h>

#include <string>

#include "base/pool.h"
#include "link/common/envelope.h"
#include "link/common/message_text.h"
#include "support/hex.h"
#include "tests/link/common/nested_reading.h"

namespace {
namespace link_common_link_message {


// Stops before the Body tag, so that a wrapping below can add one Body, two or none.
const char envelope_start[] =
    "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:sns=\"urn:korvane:internal\">";

TEST(link_message, what_each_half_reads) {
    // Expected texts use the lines of nested_reading::record(): the status, then per element its
    // name, raw content in brackets and each child as name=[raw]. In the second case the server
    // half takes A and B from the first Body and C from the next, while the control half meets
    // Header first and stops at "envelope". A text of blanks is "empty" only to the control half,
    // which trims before it looks.
    const struct {
        const char* message;
        const char* server;
        const char* control;
    } cases[] = {
        {"<env:Envelope><env:Body><sns:SetCodecs><CallID>3</CallID><Codec a=\"1\">pcmu</Codec>"
         "<Empty/><x:Lock></x:Lock></sns:SetCodecs></env:Body></env:Envelope>\r\n",
         "envelope\nSetCodecs [<CallID>3</CallID><Codec a=\"1\">pcmu</Codec><Empty/><x:Lock>"
         "</x:Lock>] CallID=[3] Codec=[pcmu] Empty=[] Lock=[]",
         "envelope\nSetCodecs [<CallID>3</CallID><Codec a=\"1\">pcmu</Codec><Empty/><x:Lock>"
         "</x:Lock>] CallID=[3] Codec=[pcmu] Empty=[] Lock=[]"},
        {"<?xml version=\"1.0\"?>\r\n<Envelope><Header><A/></Header><Body> <A>1</A>\r\n<B/>"
         "</Body><Body><C><D><E>5</E></D></C></Body></Envelope>",
         "envelope\nA [1]\nB []\nC [<D><E>5</E></D>] D=[<E>5</E>]", "envelope"},
        // The control half's message runs to the Body's closing tag.
        {"<env:Envelope><env:Body><sns:UpdateCID><Old>b</Old></sns:UpdateCID>"
         "<sns:RegisterRequest><Call-ID>x</Call-ID></sns:RegisterRequest></env:Body>"
         "</env:Envelope>",
         "envelope\nUpdateCID [<Old>b</Old>] Old=[b]\nRegisterRequest [<Call-ID>x</Call-ID>] "
         "Call-ID=[x]",
         "envelope\nUpdateCID [<Old>b</Old></sns:UpdateCID><sns:RegisterRequest><Call-ID>x"
         "</Call-ID>] Old=[b] Call-ID=[x]"},
        {"<Message><Body><A/></Body></Message>", "not envelope", "not envelope"},
        {"", "empty", "empty"},
        {" \r\n", "not envelope", "empty"},
        {"<?xml version=\"1.0\"", "not envelope", "empty"},
        {"<env:Envelope><env:Body/></env:Envelope>", "envelope", "envelope"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nested_reading::read(str(c.message), link_reader::server), c.server) << c.message;
        EXPECT_EQ(nested_reading::read(str(c.message), link_reader::control), c.control)
            << c.message;
    }
}

// Texts off the writers' form, where the one-pass reading must give way to
// the level-by-level one: both halves read them as the nested reading does.
TEST(link_message, odd_texts_cut_as_base_xml_cuts_them) {
    // The bodies put ">" and "/>" inside attribute values, leave tags unclosed or wrongly closed,
    // and mix in comments, CDATA and loose text. No expected result stands beside them because the
    // nested reading supplies it, so a new odd text needs just one line here.
    const char* bodies[] = {
        "<sns:A><B>1</B></sns:A>",
        "<sns:A><B x=\">\">1</B><C>2</C></sns:A>",
        "<sns:A><B x=\"/>\">1</B><C>2</C></sns:A>",
        "<sns:A><B>1-></B><C>2</C></sns:A>",
        "<sns:A><B>1</B-><C>2</C></sns:A>",
        "<sns:A><B>a>b</B></sns:A>",
        "<sns:A>text<B>1</B><C>2</C></sns:A>",
        "<sns:A><!-- note --><B>1</B></sns:A>",
        "<sns:A><B><![CDATA[<x>]]></B></sns:A>",
        "<sns:A><B>1</B></sns:A>junk<sns:C/>",
        "<sns:A><B>1</sns:A>",
        "<sns:A></x><B>1</B></sns:A>",
        "<sns:A><B/ ><C>2</C></sns:A>",
        "<sns:A><B/x>1</B></sns:A>",
        "< sns:A><B>1</B></sns:A>",
        "<sns:A><B>1</B><C>2",
        "<sns:A><B>&lt;1&gt;</B><B>2</B></sns:A><sns:D><E>3</E></sns:D>",
        "<:A><B:>1</B:><:>2</:></:A>",
        "<sns:A/><sns:B></sns:B>",
        "<sns:A><B><C><D>4</D></C></B></sns:A>",
        "<sns:A><B>1</B></>",
        "<sns:A><B x=\"1\"y>2</B></sns:A>",
        "<sns:A><B x=\"1>2</B></sns:A>",
        "<sns:A><B>\x00\xff</B></sns:A>",
        "<sns:A?><B>1</B></sns:A>",
    };
    const std::string start = envelope_start;
    for (const char* body : bodies) {
        // The same body is tried in the writers' form, before a second Body, after a prolog and
        // comment with the Envelope left open, without prefixes before a second Envelope, and with
        // no Body at all.
        std::string wrapped[] = {
            start + "<env:Body>" + body + "</env:Body></env:Envelope>\r\n",
            start + "<env:Body>" + body + "</env:Body><env:Body><sns:Z/></env:Body></env:Envelope>",
            "<?xml?><!-- --><Envelope><Body>" + std::string(body) + "</Body>",
            "<Envelope><Body>" + std::string(body) + "</Body></Envelope><Envelope/>",
            start + body + "</env:Envelope>",
        };
        for (const std::string& w : wrapped) {
            str message(w.data(), int(w.size()));
            // The two halves are compared separately, since they cut the same text differently:
            // the server half walks through the Bodies, the control half reads one element.
            EXPECT_EQ(nested_reading::read(message, link_reader::server),
                      nested_reading::server(message))
                << w;
            EXPECT_EQ(nested_reading::read(message, link_reader::control),
                      nested_reading::control(message))
                << w;
        }
    }
}

// Three times the inline counts, for children as well as elements, pushes the record past its own
// room at both levels.
TEST(link_message, long_messages_are_read_whole) {
    str children;
    // Numbers run from 0, "Even" first. With room for 4 children, 12 are written as 0 to 11, and
    // the last "Even" is 10, which is 3 * 4 - 2. The check at the end of this test holds only
    // while link_inline_children is even.
    for (int i = 0; i < 3 * link_inline_children; i++)
        append_number(children, i % 2 ? "Odd" : "Even", i);
    str elements;
    for (int k = 0; k < 3 * link_inline_elements; k++)
        str_append(elements, message_element(k % 2 ? "Odd" : "Even", children));
    str message = soap_envelope(elements);
    std::string expected = nested_reading::server(message);
    for (bool one_pass : {true, false}) {
        // A stray ">" in the last child sends the text the level-by-level way.
        str m = one_pass ? message
                         : str_substr(message, 0, str_length(message) - 40) + str(">") +
                               str_from(message, str_length(message) - 40);
        link_message record;
        read_link_message(record, m, link_reader::server);
        // An assertion rather than an expectation, because the last element is selected by this
        // count further down.
        ASSERT_EQ(record.element_count, 3 * link_inline_elements);
        EXPECT_EQ(nested_reading::record(record), nested_reading::server(m));
        if (one_pass) {
            EXPECT_EQ(nested_reading::record(record), expected);
        }
        // nested_reading::record() leaves element 0 selected. The child count and child texts
        // belong to the selected element, so the last one has to be selected again.
        select_link_element(record, 3 * link_inline_elements - 1);
        EXPECT_EQ(record.child_count, 3 * link_inline_children);
        EXPECT_EQ(text_of(last_child_text(record, "Even")),
                  std::to_string(3 * link_inline_children - 2));
    }
}

TEST(link_message, reading_takes_no_block) {
    // Exactly as many children as the record holds inline; one more could call for a block from
    // the pool.
    str children;
    for (int i = 0; i < link_inline_children; i++)
        append_child(children, "Child", str("&lt;value&gt;"));
    // Element k gets the first k * 40 characters of the children, so the first is empty and the
    // cuts may fall inside a tag. The full number of inline elements is reached without filling
    // each of them.
    str elements;
    for (int k = 0; k < link_inline_elements; k++)
        str_append(elements, message_element("Element", str_substr(children, 0, k * 40)));
    const str messages[] = {soap_envelope(message_element("Element", children)),
                            soap_envelope(elements)};
    link_message m;
    // Taken after the messages and the record are built, so that the difference covers the reading
    // alone. One record serves all four reads.
    uint64_t before = pool_blocks_taken_by_this_thread();
    for (const str& message : messages) {
        for (link_reader reader : {link_reader::server, link_reader::control}) {
            read_link_message(m, message, reader);
            EXPECT_EQ(m.status, link_text::envelope);
        }
    }
    EXPECT_EQ(pool_blocks_taken_by_this_thread() - before, 0u);
}

TEST(link_message, values_as_handlers_take_them) {
    link_message m;
    // The four children are A, B, A and C at indexes 0 to 3; the repeated A tells first-match from
    // last-match lookups.
    read_link_message(m,
                      soap_envelope(str("<sns:X><A>1</A><B>&lt;x&gt; &amp;amp;</B><A>2</A>"
                                        "<sns:C q=\"1\">&quot;</sns:C></sns:X>")),
                      link_reader::control);
    ASSERT_EQ(m.child_count, 4);
    EXPECT_TRUE(link_name_is(m, "X"));
    // Names must match in full: "X" is a prefix of "XY" but not equal to it.
    EXPECT_FALSE(link_name_is(m, "XY"));
    EXPECT_FALSE(link_child_is(m, 0, "AB"));
    // One unescape turns "&amp;amp;" into "&amp;"; a second would leave a bare "&" and change the
    // sender's text.
    EXPECT_EQ(text_of(link_child_text(m, 1)), "<x> &amp;") << "unescaped once";
    EXPECT_EQ(text_of(link_child_raw(m, 1)), "&lt;x&gt; &amp;amp;");
    EXPECT_EQ(text_of(link_child_text(m, 3)), "\"");
    EXPECT_EQ(find_last_child(m, "A"), 2);
    // An absent child gives -1 here but an empty text from last_child_text(), so only the index
    // tells a missing child from an empty one.
    EXPECT_EQ(find_last_child(m, "D"), -1);
    EXPECT_EQ(text_of(last_child_text(m, "A")), "2");
    EXPECT_EQ(text_of(last_child_text(m, "D")), "");

    str a, b, c, d("kept");
    // The true on B asks for the raw content, so its entities stay escaped; the others are
    // unescaped. The fields hold pointers to the strings above, which are written in place.
    message_field fields[] = {{"A", &a}, {"B", &b, true}, {"C", &c}, {"D", &d}};
    // A yields "1" here where last_child_text() gave "2". D has no child, so its variable keeps
    // what it held, which lets a caller preset a default.
    read_first_children(m, fields);
    EXPECT_EQ(text_of(a), "1") << "the first of a name wins";
    EXPECT_EQ(text_of(b), "&lt;x&gt; &amp;amp;");
    EXPECT_EQ(text_of(c), "\"");
    EXPECT_EQ(text_of(d), "kept");

    // Refills the same record from bare content, with no envelope around it. The loose text is no
    // child but stays in link_content(), and x:Value counts as a later Value because its prefix is
    // dropped.
    read_element_content(m, str(" <Name>a&amp;b</Name>text<Value>1</Value> <x:Value>2</x:Value>"));
    EXPECT_EQ(text_of(last_child_text(m, "Name")), "a&b");
    EXPECT_EQ(text_of(last_child_text(m, "Value")), "2");
    EXPECT_EQ(text_of(link_content(m)),
              " <Name>a&amp;b</Name>text<Value>1</Value> <x:Value>2</x:Value>");
}

}  // namespace link_common_link_message
}  // namespace
