// The answer of an incoming call against the real codec registry and
// offer/answer: the 200 carries our SDP answer with the codec both sides
// have, or the caller gets 415 when there is none.
#include <gtest/gtest.h>

#include <string>

#include "media/codec_registry.h"
#include "process/wiring_server.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_sdp.h"
#include "sip/sip_message_parse.h"
#include "tests/sip/callport/port_fixture.h"
#include "tests/sip/sent_packets.h"

namespace {
namespace process_port_answer {

class port_answer : public port_table_test {
  protected:
    void SetUp() override {
        port_table_test::SetUp();
        init_codecs();
        wire_server_half();
        set_setting("packet_size", "20");
        set_setting("always_send_ptime", "false");
    }
    void TearDown() override { port_table_test::TearDown(); }

    // A port that holds the caller's INVITE with the offer of these formats.
    static call_port& called(const char* call_id, const std::string& media,
                             const std::string& rtpmaps) {
        int n = allocate_call_port(str(call_id), str("pbx-1"));
        EXPECT_GE(n, 0);
        call_port& port = get_call_port(n);
        setup_call_port(port, str(call_id));
        port.incoming = 1;
        // The rtpmaps text goes in last and must bring its own CR LF, as nothing is appended after
        // it. The c= line stands at session level and so serves the audio media too.
        std::string body = "v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\n"
                           "t=0 0\r\nm=audio 4000 RTP/AVP " +
                           media + "\r\n" + rtpmaps;
        // Content-Length is taken from the finished body, so the body must be complete before this
        // text is put together.
        std::string text = "INVITE sip:100@pbx.example SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-1\r\n"
                           "From: <sip:alice@192.0.2.10>;tag=alice-1\r\n"
                           "To: <sip:100@pbx.example>;tag=pbx-1\r\n"
                           "Call-ID: " +
                           std::string(call_id) +
                           "\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@192.0.2.10>\r\n"
                           "Content-Type: application/sdp\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
        transport_code udp;
        transport_set(udp, 1);
        sip_message_parse_received(port.received_invite, str(text.c_str()), udp);
        // The dialog is seen from our side: our From is the caller's To with tag pbx-1, and our To
        // is the caller's From with tag alice-1.
        port.from = port.received_invite.to;
        port.to = port.received_invite.from;
        // PCMA is preferred, so an offer of "0 101" is answered with 0 because 8 was not offered,
        // not because PCMU ranks first.
        set_codec_preference(port, str("PCMA PCMU"), false, str());
        EXPECT_TRUE(process_remote_sdp(port, port.received_invite.sdps.front(), false));
        // The port is set to 200 before answer_call runs; the second half of the test gets a 415
        // in spite of it.
        port.state_code = 200;
        port.state_reason = str("Ok");
        return port;
    }
};

TEST_F(port_answer, ok_carries_the_answer_else_415) {
    sent_packet_recorder recorder;
    call_port& port = called("answer-1@test", "0 101", "a=rtpmap:101 telephone-event/8000\r\n");
    answer_call(port);
    ASSERT_EQ(sent_packets.size(), 1u);
    sip_message& ok = sent_packets[0];
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(text_of(ok.content_type), "application/sdp");
    ASSERT_EQ(ok.sdps.size(), 1u);
    ASSERT_EQ(ok.sdps[0].media.size(), 1u);
    EXPECT_EQ(text_of(ok.sdps[0].media[0].formats[0]), "0");
    EXPECT_EQ(text_of(sip_message_get_header(ok, "Supported")), "100rel, replaces, norefersub");
    EXPECT_NE(port.connect_time, 0);
    // The dialog table of the port_sdp tests reaches the same state 5 once a 200 with a body has
    // gone out.
    EXPECT_EQ(port.sdp_state, 5u);

    sent_packets.clear();
    call_port& none = called("answer-2@test", "18", "a=rtpmap:18 G729/8000\r\n");
    // The offer holds 18 alone and the preference PCMA alone, so nothing is shared. Clearing the
    // codecs keeps an earlier list from supplying an answer.
    set_codec_preference(none, str("PCMA"), true, str());
    none.codecs.clear();
    answer_call(none);
    // The last packet decides, so packets sent ahead of the 415 would not fail the test.
    ASSERT_FALSE(sent_packets.empty());
    EXPECT_EQ(sent_packets.back().status, 415);
    EXPECT_TRUE(sent_packets.back().sdps.empty());
    EXPECT_EQ(none.connect_time, 0);
}

}  // namespace process_port_answer
}  // namespace
