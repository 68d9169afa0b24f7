// The control half's registrar writers against the registrar's real
// handlers: the policy and the answer of a REGISTER written by
// ctrl_post_set_register_policy and ctrl_post_register_response, with markup
// in the password and line breaks in the realm and the reason phrase that
// must not add header lines to what the phone receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/control/ctrl_post.h"
#include "link/control/writers_registrar.h"
#include "support/hex.h"
#include "tests/sip/registrar/registrar_fixture.h"

namespace {
namespace sip_registrar_registrar_link {

std::vector<str> written;
void record_written(const str& body) {
    written.push_back(body);
}

class registrar_link : public registrar_test {
  protected:
    void SetUp() override {
        registrar_test::SetUp();
        written.clear();
        ctrl_post_seam = record_written;
    }
    void TearDown() override {
        ctrl_post_seam = nullptr;
        registrar_test::TearDown();
    }
    // Hands what the control half wrote to the server half's dispatcher.
    void deliver() {
        for (const str& body : written)
            srv_dispatch_soap(srv_envelope(body));
        written.clear();
    }
};

TEST_F(registrar_link, written_policy_and_answer_reach_the_phone_intact) {
    const char* password = "s&e<c>r\"e't";
    device_request r;
    receive(r);
    ctrl_post_set_register_policy(true, 3, str(r.call_id.c_str()), str_empty,
                                  str("test.local\r\nX-Evil: 1"), str("alice"), str(password));
    deliver();
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 401);
    EXPECT_NE(text_of(sip_message_get_header(sent_packets[0], "WWW-Authenticate"))
                  .find("realm=\"test.local  X-Evil: 1\""),
              std::string::npos);
    EXPECT_TRUE(str_is_empty(sip_message_get_header(sent_packets[0], "X-Evil")));

    r.cseq = 2;
    r.authorization = answer_last_challenge(password);
    receive(r);
    ASSERT_EQ(posted_named(take_posted(), "RegisterRequest").size(), 1u)
        << "the password arrived as written";
    ctrl_post_register_response(str(r.call_id.c_str()), 2, 200, str("OK"), 60);
    deliver();
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_EQ(sent_packets[1].status, 200);
    EXPECT_EQ(text_of(sent_packets[1].expires), "60");

    // A changed refresh goes to the control half again, which refuses it.
    r.cseq = 3;
    r.extra = "User-Agent: Phone/3\r\n";
    receive(r);
    ASSERT_EQ(posted_named(take_posted(), "RegisterRequest").size(), 1u);
    ctrl_post_register_response(str(r.call_id.c_str()), 3, 403, str("Go\r\nX-Evil: 1 & <away>"),
                                0);
    deliver();
    ASSERT_EQ(sent_packets.size(), 3u);
    EXPECT_EQ(sent_packets[2].status, 403);
    EXPECT_EQ(text_of(sent_packets[2].reason), "Go  X-Evil: 1 & <away>");
    EXPECT_TRUE(str_is_empty(sip_message_get_header(sent_packets[2], "X-Evil")));
}

TEST_F(registrar_link, a_policy_not_found_refuses_the_request) {
    device_request r;
    r.call_id = "nobody@phone";
    receive(r);
    ctrl_post_set_register_policy(false, 0, str(r.call_id.c_str()), str_empty, str_empty,
                                  str_empty, str_empty);
    deliver();
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 404);
}

}  // namespace sip_registrar_registrar_link
}  // namespace
