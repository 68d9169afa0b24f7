// The call ports' messages to the control half: exact bodies in catalogue
// order, optional children left out, and every value read back unchanged by
// the control half's reading (envelope, Body, one message, children by
// local name with the first one winning), hostile peer text and binary DTLS
// records included.
#include "link/dialog_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/xml.h"
#include "link/common/message_text.h"
#include "link/control_queue.h"
#include "link/server_dispatch.h"
#include "support/hex.h"
#include "tests/link/element_record.h"
#include "tests/link/posted_bodies.h"

namespace {
namespace link_dialog_messages {

str bytes(const std::string& s) {
    return str(s.data(), int(s.size()));
}

// The next message as the control half's dispatcher cuts it out of its
// envelope: the element's local name and raw content.
bool next_message(std::string& name, str& content) {
    str text;
    if (!take_control_message(text)) return false;
    xml_node root(str_trim(text, str_whitespace), 0);
    if (!str_equals_cstr(strip_xml_prefix(root.name), "Envelope")) return false;
    xml_node body(xml_content(root), 0);
    if (!str_equals_cstr(strip_xml_prefix(body.name), "Body")) return false;
    xml_node message(xml_content(body), 0);
    name = text_of(strip_xml_prefix(message.name));
    content = xml_content(message);
    return true;
}

// The values of the named children, read as the control handlers read them.
std::vector<std::string> read_children(const str& content, std::vector<const char*> names) {
    std::vector<str> values(names.size());
    std::vector<message_field> fields;
    for (size_t i = 0; i < names.size(); i++)
        fields.push_back(message_field{names[i], &values[i]});
    element_record m(content);
    read_first_children(m, fields.data(), int(fields.size()));
    std::vector<std::string> out;
    for (const str& v : values)
        out.push_back(text_of(v));
    return out;
}

TEST(dialog_messages, bodies_in_catalogue_order) {
    drain();
    dialog_request_values minimal;
    minimal.from = str("\"Alice\" <sip:alice@example.com>;tag=1");
    minimal.to = str("<sip:100@example.com>");
    minimal.uri = str("sip:100@example.com");
    minimal.transport = str("udp:[2001:db8::1]:5060");
    srv_post_get_dialog_policy(12, minimal);
    EXPECT_EQ(body_of_next(),
              "<sns:GetDialogPolicy><Call-ID>12</Call-ID>"
              "<From>&quot;Alice&quot; &lt;sip:alice@example.com&gt;;tag=1</From>"
              "<To>&lt;sip:100@example.com&gt;</To><URI>sip:100@example.com</URI>"
              "<Transport>udp:[2001:db8::1]:5060</Transport></sns:GetDialogPolicy>");

    dialog_request_values full = minimal;
    full.sip_id = str("abc@host");
    full.trunk = str("7");
    full.replaces = str("x;to-tag=1;from-tag=2");
    full.identity = str("<sip:ppi@example.com>");
    full.id = str("reg-1");
    full.codec = 3;
    full.privacy = true;
    full.alert_info = str("true");
    full.pai = str("<sip:pai@example.com>");
    full.rpi = str("<sip:rpi@example.com>");
    srv_post_get_dialog_policy(0, full);
    EXPECT_EQ(body_of_next(),
              "<sns:GetDialogPolicy><Call-ID>0</Call-ID>"
              "<From>&quot;Alice&quot; &lt;sip:alice@example.com&gt;;tag=1</From>"
              "<To>&lt;sip:100@example.com&gt;</To><URI>sip:100@example.com</URI>"
              "<Transport>udp:[2001:db8::1]:5060</Transport><Trunk>7</Trunk>"
              "<Identity>&lt;sip:ppi@example.com&gt;</Identity><Id>reg-1</Id>"
              "<PAI>&lt;sip:pai@example.com&gt;</PAI><RPI>&lt;sip:rpi@example.com&gt;</RPI>"
              "</sns:GetDialogPolicy>");
    srv_post_get_dialog_state(511, full);
    EXPECT_EQ(body_of_next(),
              "<sns:GetDialogState><Call-ID>511</Call-ID><SIP-ID>abc@host</SIP-ID>"
              "<From>&quot;Alice&quot; &lt;sip:alice@example.com&gt;;tag=1</From>"
              "<To>&lt;sip:100@example.com&gt;</To><URI>sip:100@example.com</URI>"
              "<Transport>udp:[2001:db8::1]:5060</Transport><Codec>3</Codec><Trunk>7</Trunk>"
              "<Replaces>x;to-tag=1;from-tag=2</Replaces>"
              "<Identity>&lt;sip:ppi@example.com&gt;</Identity><Id>reg-1</Id>"
              "<Privacy>true</Privacy><Alert-Info>true</Alert-Info>"
              "<PAI>&lt;sip:pai@example.com&gt;</PAI><RPI>&lt;sip:rpi@example.com&gt;</RPI>"
              "</sns:GetDialogState>");
    minimal.sip_id = str("abc@host");
    srv_post_get_dialog_state(1, minimal);
    EXPECT_EQ(body_of_next(),
              "<sns:GetDialogState><Call-ID>1</Call-ID><SIP-ID>abc@host</SIP-ID>"
              "<From>&quot;Alice&quot; &lt;sip:alice@example.com&gt;;tag=1</From>"
              "<To>&lt;sip:100@example.com&gt;</To><URI>sip:100@example.com</URI>"
              "<Transport>udp:[2001:db8::1]:5060</Transport><Codec>-1</Codec>"
              "</sns:GetDialogState>");

    struct {
        void (*post)();
        const char* body;
    } cases[] = {
        {[] { srv_post_dialog_response(4, 180, str("Ringing"), 2, str("INVITE"), str("sendrecv"),
                                       str(), false); },
         "<sns:DialogResponse><Call-ID>4</Call-ID><CSeq>2</CSeq><Code>180</Code>"
         "<Method>INVITE</Method><State>sendrecv</State><Redirect></Redirect>"
         "<Explanation>Ringing</Explanation><HasSdp>false</HasSdp></sns:DialogResponse>"},
        {[] { srv_post_dialog_response(4, 302, str("Moved"), 4294967295u, str("INVITE"), str(),
                                       str("<sip:a@b>"), true); },
         "<sns:DialogResponse><Call-ID>4</Call-ID><CSeq>4294967295</CSeq><Code>302</Code>"
         "<Method>INVITE</Method><State></State><Redirect>&lt;sip:a@b&gt;</Redirect>"
         "<Explanation>Moved</Explanation><HasSdp>true</HasSdp></sns:DialogResponse>"},
        {[] { srv_post_dialog_hangup(9, str("bye"), str()); },
         "<sns:DialogHangup><Call-ID>9</Call-ID><Reason>bye</Reason><Report></Report>"
         "</sns:DialogHangup>"},
        {[] { srv_post_dialog_hangup_nomedia(str("c<1>@x")); },
         "<sns:DialogHangup><Call-ID>c&lt;1&gt;@x</Call-ID><Reason>nomedia</Reason>"
         "</sns:DialogHangup>"},
        {[] { srv_post_dialog_refer(3, str("<sip:b@c>"), str("<sip:a@c>"), str("UA/1"), 7); },
         "<sns:DialogRefer><CSeq>7</CSeq><Call-ID>3</Call-ID><ReferTo>&lt;sip:b@c&gt;</ReferTo>"
         "<ReferredBy>&lt;sip:a@c&gt;</ReferredBy><UserAgent>UA/1</UserAgent></sns:DialogRefer>"},
        {[] { srv_post_dialog_rec(3, str("on")); },
         "<sns:DialogRec><Call-ID>3</Call-ID><State>on</State></sns:DialogRec>"},
        {[] { srv_post_cmc(3, str("12&3")); },
         "<sns:CMC><Call-ID>3</Call-ID><Cmc>12&amp;3</Cmc></sns:CMC>"},
        {[] { srv_post_dialog_hold(3, str("sendonly")); },
         "<sns:DialogHold><Call-ID>3</Call-ID><State>sendonly</State></sns:DialogHold>"},
        {[] { srv_post_dialog_timout_report(3, str("menu"), str("2")); },
         "<sns:DialogTimoutReport><Call-ID>3</Call-ID><Arg1>menu</Arg1><Arg2>2</Arg2>"
         "</sns:DialogTimoutReport>"},
        {[] { srv_post_dialog_dtmf(3, '#'); },
         "<sns:DialogDTMF><Call-ID>3</Call-ID><DTMF>#</DTMF></sns:DialogDTMF>"},
        {[] { srv_post_dialog_end(3); }, "<sns:DialogEND><Call-ID>3</Call-ID></sns:DialogEND>"},
        {[] { srv_post_dialog_eof(3, str("$a/a.wav $a/b.wav")); },
         "<sns:DialogEOF><Call-ID>3</Call-ID><File>$a/a.wav $a/b.wav</File></sns:DialogEOF>"},
        {[] { srv_post_rtp_send_codec(3, str("PCMU/8000")); },
         "<sns:RtpSendCodec><Call-ID>3</Call-ID><Codec>PCMU/8000</Codec></sns:RtpSendCodec>"},
        {[] { srv_post_update_cid(str("leg-1@pbx"), str("17")); },
         "<sns:UpdateCID><Old>leg-1@pbx</Old><New>17</New></sns:UpdateCID>"},
        {[] { srv_post_file_written(str("3"), str("recordings/fax-1.pdf")); },
         "<sns:FileWritten><Message>3</Message><File>recordings/fax-1.pdf</File>"
         "</sns:FileWritten>"},
        {[] { srv_post_sip_request(str("BYE sip:a@b SIP/2.0\r\n\r\n")); },
         "<sns:SipRequest>BYE sip:a@b SIP/2.0\r\n\r\n</sns:SipRequest>"},
        {[] { srv_post_sip_response(str("SIP/2.0 200 Ok\r\nTo: <sip:a@b>\r\n\r\n")); },
         "<sns:SipResponse>SIP/2.0 200 Ok\r\nTo: &lt;sip:a@b&gt;\r\n\r\n</sns:SipResponse>"},
        {[] { srv_post_dtls_input(str(), str("abc@host"), str("dtlsclean")); },
         "<sns:DtlsInput><Call-Id>abc@host</Call-Id><Message-Type>dtlsclean</Message-Type>"
         "<Message></Message></sns:DtlsInput>"},
    };
    for (auto& c : cases) {
        c.post();
        EXPECT_EQ(body_of_next(), c.body);
    }
    EXPECT_EQ(body_of_next(), "none");
}

// Peer text that tries to close its element and add children or messages.
const char* const hostile[] = {
    "</Reason><Call-ID>7</Call-ID>",
    "</Report></sns:DialogHangup><sns:DialogEND><Call-ID>1</Call-ID></sns:DialogEND>",
    "\"Mallory\" <sip:m@evil>;tag=<x>&amp;'",
    "]]><![CDATA[<Call-ID>5</Call-ID>]]>",
    "&lt; already escaped &gt;",
    "  blanks and\r\nlines\t",
};

TEST(dialog_messages, hostile_text_reads_back_unchanged) {
    drain();
    for (const char* h : hostile) {
        str v(h);
        struct {
            void (*post)(const str& v);
            const char* element;
            std::vector<const char*> children;
            std::vector<std::string> expected;  // "*" stands for the hostile text
        } cases[] = {
            {[](const str& t) {
                 dialog_request_values r;
                 r.from = r.to = r.uri = r.transport = r.trunk = r.identity = r.id = r.pai =
                     r.rpi = t;
                 srv_post_get_dialog_policy(6, r);
             },
             "GetDialogPolicy",
             {"Call-ID", "From", "To", "URI", "Transport", "Trunk", "Identity", "Id", "PAI", "RPI"},
             {"6", "*", "*", "*", "*", "*", "*", "*", "*", "*"}},
            {[](const str& t) {
                 dialog_request_values r;
                 r.sip_id = r.from = r.to = r.uri = r.transport = r.trunk = r.replaces =
                     r.identity = r.id = r.alert_info = r.pai = r.rpi = t;
                 r.codec = 18;
                 srv_post_get_dialog_state(6, r);
             },
             "GetDialogState",
             {"Call-ID", "SIP-ID", "From", "URI", "Codec", "Replaces", "Privacy", "Alert-Info",
              "RPI"},
             {"6", "*", "*", "*", "18", "*", "", "*", "*"}},
            {[](const str& t) { srv_post_dialog_response(6, 486, t, 3, t, t, t, true); },
             "DialogResponse",
             {"Call-ID", "CSeq", "Code", "Method", "State", "Redirect", "Explanation", "HasSdp"},
             {"6", "3", "486", "*", "*", "*", "*", "true"}},
            {[](const str& t) { srv_post_dialog_hangup(6, t, t); },
             "DialogHangup",
             {"Call-ID", "Reason", "Report"},
             {"6", "*", "*"}},
            {[](const str& t) { srv_post_dialog_hangup_nomedia(t); },
             "DialogHangup",
             {"Call-ID", "Reason", "Report"},
             {"*", "nomedia", ""}},
            {[](const str& t) { srv_post_dialog_refer(6, t, t, t, 9); },
             "DialogRefer",
             {"CSeq", "Call-ID", "ReferTo", "ReferredBy", "UserAgent"},
             {"9", "6", "*", "*", "*"}},
            {[](const str& t) { srv_post_dialog_hold(6, t); },
             "DialogHold",
             {"Call-ID", "State"},
             {"6", "*"}},
            {[](const str& t) { srv_post_dialog_timout_report(6, t, t); },
             "DialogTimoutReport",
             {"Call-ID", "Arg1", "Arg2"},
             {"6", "*", "*"}},
            {[](const str& t) { srv_post_dialog_eof(6, t); }, "DialogEOF", {"Call-ID", "File"},
             {"6", "*"}},
            {[](const str& t) { srv_post_update_cid(t, t); }, "UpdateCID", {"Old", "New"},
             {"*", "*"}},
            {[](const str& t) { srv_post_file_written(t, t); }, "FileWritten", {"Message", "File"},
             {"*", "*"}},
            {[](const str& t) { srv_post_dtls_input(t, t, t); },
             "DtlsInput",
             {"Call-Id", "Message-Type", "Message"},
             {"*", "*", "*"}},
        };
        for (auto& c : cases) {
            c.post(v);
            std::string name;
            str content;
            ASSERT_TRUE(next_message(name, content)) << c.element;
            EXPECT_EQ(name, c.element) << h;
            std::vector<std::string> expected;
            for (const std::string& e : c.expected)
                expected.push_back(e == "*" ? std::string(h) : e);
            EXPECT_EQ(read_children(content, c.children), expected) << c.element << ": " << h;
            EXPECT_EQ(body_of_next(), "none") << c.element << ": " << h;
        }

        // The SIP text of a browser leg is the whole content of its element.
        srv_post_sip_request(v);
        std::string name;
        str content;
        ASSERT_TRUE(next_message(name, content));
        EXPECT_EQ(name, "SipRequest");
        EXPECT_EQ(text_of(xml_unescape(content)), h);
    }
}

TEST(dialog_messages, dtls_records_of_every_byte_value_read_back) {
    drain();
    std::string record;
    for (int i = 0; i < 256; i++)
        record.push_back(char(i));
    record = "\x16\xfe\xfd" + record + record;
    srv_post_dtls_input(bytes(record), str("dtls@host"), str("dtlsinput"));
    std::string name;
    str content;
    ASSERT_TRUE(next_message(name, content));
    EXPECT_EQ(name, "DtlsInput");
    EXPECT_EQ(read_children(content, {"Call-Id", "Message-Type", "Message"}),
              (std::vector<std::string>{"dtls@host", "dtlsinput", record}));
}

}  // namespace link_dialog_messages
}  // namespace
