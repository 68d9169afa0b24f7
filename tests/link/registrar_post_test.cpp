// The registrar's messages as the control half reads them: every value
// escaped, optional children left out, the request body last.
#include "link/registrar_post.h"

#include <gtest/gtest.h>

#include <string>

#include "link/message_post.h"
#include "tests/link/posted_bodies.h"

namespace {
namespace link_registrar_post {

TEST(registrar_post, register_request_escapes_every_value) {
    drain();
    register_request_values v;
    v.transport = str("udp:[2001:db8::1]:5060");
    v.from = str("\"A&B\" <sip:a@x>;tag=1");
    v.to = str("<sip:a@x>");
    v.call_id = str("c'1");
    v.cseq = 4000000000u;
    v.expires = str("60");
    v.contact = str("<sip:a@192.0.2.1>;+sip.instance=\"<urn:uuid:1>\"");
    v.event = str("dialog");
    v.parameters = str("call-id=\"x\"");
    v.instance = str("<urn:uuid:1>");
    v.user_agent = str("Phone <1>");
    v.body = str("<xml/>");
    srv_post_register_request(v);
    EXPECT_EQ(body_of_next(),
              "<sns:RegisterRequest><Transport>udp:[2001:db8::1]:5060</Transport><Event>dialog"
              "</Event><From>&quot;A&amp;B&quot; &lt;sip:a@x&gt;;tag=1</From><To>&lt;sip:a@x&gt;"
              "</To><Call-ID>c&apos;1</Call-ID><Parameters>call-id=&quot;x&quot;</Parameters>"
              "<CSeq>4000000000</CSeq><Expires>60</Expires><Contact>&lt;sip:a@192.0.2.1&gt;;"
              "+sip.instance=&quot;&lt;urn:uuid:1&gt;&quot;</Contact><Instance>&lt;urn:uuid:1&gt;"
              "</Instance><UserAgent>Phone &lt;1&gt;</UserAgent><env:Body>&lt;xml/&gt;</env:Body>"
              "</sns:RegisterRequest>");
    register_request_values bare;
    bare.transport = str("tcp:192.0.2.1:40000");
    bare.call_id = str("c");
    bare.expires = str("3600");
    srv_post_register_request(bare);
    EXPECT_EQ(body_of_next(),
              "<sns:RegisterRequest><Transport>tcp:192.0.2.1:40000</Transport><Event></Event>"
              "<From></From><To></To><Call-ID>c</Call-ID><CSeq>0</CSeq><Expires>3600</Expires>"
              "<Contact></Contact></sns:RegisterRequest>");
}

TEST(registrar_post, short_messages) {
    drain();
    srv_post_get_register_policy(str("c<1"), str("udp:192.0.2.1:5060"), str("<sip:a@x>"),
                                 str("<sip:b@x>"));
    EXPECT_EQ(body_of_next(),
              "<sns:GetRegisterPolicy><Call-ID>c&lt;1</Call-ID><From>&lt;sip:a@x&gt;</From>"
              "<To>&lt;sip:b@x&gt;</To><Transport>udp:192.0.2.1:5060</Transport>"
              "</sns:GetRegisterPolicy>");
    srv_post_rru(str("c&1"), 7, str("60"), str());
    EXPECT_EQ(body_of_next(),
              "<sns:RRU><Call-ID>c&amp;1</Call-ID><CSeq>7</CSeq><Expires>60</Expires></sns:RRU>");
    srv_post_rru(str("c"), 8, str("60"), str("a<b"));
    EXPECT_EQ(body_of_next(),
              "<sns:RRU><Call-ID>c</Call-ID><CSeq>8</CSeq><Expires>60</Expires><Body>a&lt;b</Body>"
              "</sns:RRU>");
    // Expires is a number: whatever follows its digits never reaches the message.
    srv_post_rru(str("c"), 9, str("60</Expires><Body>x</Body>"), str());
    EXPECT_EQ(body_of_next(),
              "<sns:RRU><Call-ID>c</Call-ID><CSeq>9</CSeq><Expires>60</Expires></sns:RRU>");
    register_request_values odd;
    odd.call_id = str("c");
    odd.expires = str("7200;x=<y>");
    srv_post_register_request(odd);
    EXPECT_NE(body_of_next().find("<Expires>7200</Expires><Contact>"), std::string::npos);
    srv_post_register_expires(str("c>1"));
    EXPECT_EQ(body_of_next(),
              "<sns:RegisterExpires><Call-ID>c&gt;1</Call-ID></sns:RegisterExpires>");
    srv_post_message_receipt(str("m\"1"));
    EXPECT_EQ(body_of_next(),
              "<sns:MessageReceipt><Call-ID>m&quot;1</Call-ID></sns:MessageReceipt>");
}

TEST(registrar_post, message_and_admin_email) {
    drain();
    srv_post_message(str("<sip:a@x>"), str("<sip:b@x>"), str("text/plain"), str("1 < 2 & 3"),
                     str(""), str(""));
    EXPECT_EQ(body_of_next(),
              "<sns:Message><From>&lt;sip:a@x&gt;</From><To>&lt;sip:b@x&gt;</To><Type>text/plain"
              "</Type><Body>1 &lt; 2 &amp; 3</Body><Subject></Subject><Id></Id></sns:Message>");
    srv_post_admin_email(0, str("email_cpu_limit"), str("CPU Limit"), str("x<y"), str());
    EXPECT_EQ(body_of_next(),
              "<sns:AdminEmail><Type>email_cpu_limit</Type><Domain>0</Domain><Subject>CPU Limit"
              "</Subject><Body>x&lt;y</Body></sns:AdminEmail>");
    srv_post_admin_email(4, str("email_address_change"), str("S"), str(), str("REGISTER <x>"));
    EXPECT_EQ(body_of_next(),
              "<sns:AdminEmail><Type>email_address_change</Type><Domain>4</Domain><Subject>S"
              "</Subject><Attachment>REGISTER &lt;x&gt;</Attachment></sns:AdminEmail>");
}

}  // namespace link_registrar_post
}  // namespace
