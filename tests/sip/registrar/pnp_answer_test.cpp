// The plug-and-play answer: which definition a phone gets, the location's
// placeholders, and the answer and NOTIFY on the wire.
#include "sip/registrar/pnp_answer.h"

#include "sip/sip_figures.h"
#include "support/hex.h"
#include "tests/sip/registrar/registrar_fixture.h"

namespace {
namespace sip_registrar_pnp_answer {

class pnp_answer : public registrar_test {
  protected:
    void SetUp() override {
        registrar_test::SetUp();
        srv_pnp_definition_map d;
        d[str("a-empty-vendor")] = {str(""), str(""), str(""), str("never"), str("x/y")};
        d[str("b-snom-old")] = {str("snom"), str("snom3[0-9]0"), str("^8\\."), str("old"), str("x/y")};
        d[str("c-snom")] = {str("snom"), str(""), str(""), str("{http-url}/snom/{ MAC }.xml?m={model}"),
                            str("application/url")};
        d[str("d-yealink")] = {str("yealink"), str("T4."), str(""), str("{https-url}/y"), str("x/y")};
        srv_set_pnp_definitions(d);
    }
    void TearDown() override {
        srv_set_pnp_definitions(srv_pnp_definition_map());
        registrar_test::TearDown();
    }
};

TEST_F(pnp_answer, definition_choice) {
    const struct {
        const char* vendor;
        const char* model;
        const char* version;
        const char* url;
    } cases[] = {
        {"snom", "snom320", "8.7.3", "old"},
        {"SNOM", "snom320", "10.1", "{http-url}/snom/{ MAC }.xml?m={model}"},
        {"snom", "snom720", "8.7", "{http-url}/snom/{ MAC }.xml?m={model}"},
        // An empty side skips its test.
        {"snom", "", "", "old"},
        {"", "snom320", "", "old"},
        {"Yealink", "SIP-T46S", "", "{https-url}/y"},
        {"yealink", "W52P", "", nullptr},
        {"polycom", "", "", nullptr},
    };
    for (const auto& c : cases) {
        const srv_pnp_definition* d =
            choose_pnp_definition(str(c.vendor), str(c.model), str(c.version));
        if (!c.url) {
            EXPECT_EQ(d, nullptr) << c.vendor << " " << c.model;
            continue;
        }
        ASSERT_NE(d, nullptr) << c.vendor << " " << c.model;
        EXPECT_EQ(text_of(d->url), c.url) << c.vendor << " " << c.model;
    }
}

TEST_F(pnp_answer, placeholders) {
    std::map<str, str, str_less_fn> values{{str("mac"), str("000413aabbcc")},
                                           {str("http-url"), str("http://pbx")}};
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"{http-url}/{mac}.xml", "http://pbx/000413aabbcc.xml"},
        {"{ MAC }-{unknown}-", "000413aabbcc--"},
        {"no placeholders", "no placeholders"},
        {"open { only", "open { only"},
        {"{}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(fill_pnp_placeholders(str(c.in), values)), c.out) << c.in;
}

TEST_F(pnp_answer, answer_and_notify) {
    device_request s;
    s.method = "SUBSCRIBE";
    s.call_id = "pnp-1";
    s.user = "MAC%3a000413AABBCC";
    s.contact = "<sip:192.0.2.10:5060>";
    s.extra = "Event: ua-profile;profile-type=\"device\";vendor=\"snom\";model=\"snom720\";"
              "version=\"8.7\"\r\nExpires: 0\r\n";
    receive(s);
    ASSERT_EQ(sent_packets.size(), 2u);
    sip_message& ok = sent_packets[0];
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(text_of(ok.expires), "0");
    sip_message& n = sent_packets[1];
    EXPECT_EQ(text_of(n.method), "NOTIFY");
    EXPECT_EQ(text_of(n.call_id), "pnp-1");
    EXPECT_EQ(text_of(sip_address_get_tag(n.from)), text_of(sip_address_get_tag(ok.to)));
    EXPECT_EQ(text_of(sip_address_get_tag(n.to)), "dev1");
    EXPECT_EQ(text_of(uri_print(n.request_uri)), "sip:192.0.2.10:5060");
    EXPECT_EQ(text_of(n.content_type), "application/url");
    std::string url = text_of(n.bodies.at(0));
    EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
    EXPECT_NE(url.find("/snom/000413aabbcc.xml?m=snom720"), std::string::npos) << url;
    EXPECT_EQ(text_of(sip_message_get_header(n, "Subscription-State")), "terminated;reason=timeout");
    EXPECT_EQ(reg_ins_size(), 0) << "no registrar dialog";

    sent_packets.clear();
    s.call_id = "pnp-2";
    s.extra = "Event: ua-profile;vendor=\"polycom\"\r\n";
    receive(s);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 404);
    EXPECT_EQ(text_of(sent_packets[0].reason), "Unsupported User-Agent");
}

}  // namespace sip_registrar_pnp_answer
}  // namespace
