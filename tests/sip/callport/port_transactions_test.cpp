// A call port's requests through the real transactions to a peer on
// loopback UDP: CSeq numbers from the dialog's store entry, a challenge
// answered once with the port's credentials, and a repeated 2xx answered
// with the port's ACK again.
#include <gtest/gtest.h>

#include "net/interfaces.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_receive.h"
#include "sip/transport/sip_sockets.h"
#include "tests/sip/callport/port_dialog_fixture.h"
#include "tests/sip/transaction/udp_peer.h"

namespace {
namespace sip_callport_port_transactions {

// The resolver and the observer below are plain functions without a context argument, so the
// fixture reaches them through these two globals. SetUp refills peer_targets and empties
// dispatched before a test runs.
std::vector<sip_target> peer_targets;
std::vector<sip_message> dispatched;

void peer_resolver(const sip_message&, uint64_t token, sip_targets_ready done) {
    // A copy goes to the callback, so whatever it does to its argument, the next lookup still
    // starts from the peer's address. The answer comes inside the call, before the resolver
    // returns.
    std::vector<sip_target> targets = peer_targets;
    done(token, targets);
}

void keep_response(const sip_message& response, bool) {
    dispatched.push_back(response);
}

int cseq_number(const std::string& message) {
    // stoi stops at the first character that is no digit, so "7 INVITE" gives 7. On an empty
    // header it throws, which is why the tests assert that a message arrived before they ask for
    // its number.
    return std::stoi(header(message, "CSeq"));
}

class PortTransactions : public port_dialog_test {
  protected:
    void SetUp() override {
        // The base class goes first, because the lines after it replace values of its environment.
        port_dialog_test::SetUp();
        packet_sender = nullptr;
        use_ipv4 = true;
        use_ipv6 = false;
        sip_port = free_loopback_port();
        // The setting has to be stored before sip_set_port reads it. from_peer later takes the
        // front entry of sip_udp_sockets, so it needs the socket to be there.
        set_setting("ip_sip_udp_port", ("127.0.0.1:" + std::to_string(sip_port)).c_str());
        sip_set_port();
        next_hop_resolver = peer_resolver;
        response_observer = keep_response;
        peer_targets = {peer.target()};
        dispatched.clear();
    }
    void TearDown() override {
        // Pending packets and CSeq entries are global; left in place, they would carry over into
        // the next test.
        clear_pending_packets();
        cseq_store.clear();
        next_hop_resolver = resolve_next_hop;
        response_observer = nullptr;
        port_dialog_test::TearDown();
        // Runs after the base class TearDown, so the sockets follow the settings as that leaves
        // them and not this test's port.
        sip_set_port();
    }

    // A datagram from the peer, as the SIP socket passes it on; the
    // response reaches the port as response dispatch hands it over, unless
    // dispatch already did.
    void from_peer(call_port& port, const std::string& message) {
        // Emptied first, so the loop at the end sees only the responses that this datagram caused.
        dispatched.clear();
        adr_port source;
        adr_port_init(source, parse_ip_adr(str("127.0.0.1")), peer.port);
        // Taken before the datagram is handled. A port that is connected, or has no INVITE
        // waiting, already had its answer, so a repeated 200 gives true here and is not handed
        // over again below.
        bool seen_before = port.connect_time != 0 || port.invite_pending == 0;
        handle_sip_packet(sip_udp_sockets.front().key, str(message.c_str()), source, str("udp"),
                          false);
        // The same condition after dispatch. For a first 200 it is true when dispatch itself
        // informed the port, and the loop is skipped; if it is still false, the loop hands the
        // response over. Without the check the port could get one answer twice.
        bool handled = port.connect_time != 0 || port.invite_pending == 0;
        if (!seen_before && !handled)
            for (sip_message& response : dispatched)
                handle_port_response(port, response);
    }

    call_port& calling_port() {
        call_port& port = outgoing_port({"<sip:bob@127.0.0.1>"});
        // Set before anything is sent, since from_peer reads a zero as a call whose INVITE is
        // already settled.
        port.invite_pending = 1;
        return port;
    }

    // The tag is that of the remote side: empty for the first INVITE, "t9" once the peer has
    // answered.
    void send(call_port& port, const char* method, const char* tag = "") {
        sip_message m = dialog_request(port, method, tag);
        if (str_equals_cstr(m.method, "INVITE")) port.invite_pending = 1;
        send_dialog_request(port, m);
    }

    udp_peer peer;
    int sip_port = 0;
};

TEST_F(PortTransactions, RequestsAreNumberedFromTheDialogsEntry) {
    call_port& port = calling_port();
    // The INFO and the BYE below are built for tag t9, so the initial route set is entered under
    // that tag as well.
    port.route_sets[str("t9")] = port.route_sets[str()];
    // Read before the first request, so the test doesn't depend on the store's starting number.
    // With a start of 41, the INVITE and its ACK carry 42, the INFO 43 and the BYE 44.
    uint32_t start = cseq_store[cseq_key(port.call_id, str("pbx-tag"))].current;

    send(port, "INVITE");
    std::string invite = peer.receive();
    ASSERT_FALSE(invite.empty());
    EXPECT_EQ(cseq_number(invite), int(start + 1));
    EXPECT_EQ(header(invite, "CSeq"), std::to_string(start + 1) + " INVITE");
    EXPECT_EQ(first_line(invite), "INVITE sip:bob@127.0.0.1 SIP/2.0");

    from_peer(port, response_to(invite, 200, "OK", "Contact: <sip:bob@127.0.0.1>\r\n"));
    std::string ack = peer.receive();
    // The ACK repeats the INVITE's number and takes none from the store; otherwise the INFO would
    // be one higher.
    EXPECT_EQ(header(ack, "CSeq"), std::to_string(start + 1) + " ACK");

    send(port, "INFO", "t9");
    std::string info = peer.receive();
    EXPECT_EQ(header(info, "CSeq"), std::to_string(start + 2) + " INFO");
    send(port, "BYE", "t9");
    std::string bye = peer.receive();
    EXPECT_EQ(header(bye, "CSeq"), std::to_string(start + 3) + " BYE");
    EXPECT_NE(header(bye, "To").find("tag=t9"), std::string::npos);
}

TEST_F(PortTransactions, ChallengeIsAnsweredOnceWithThePortsCredentials) {
    for (const char* name : {"WWW-Authenticate", "Proxy-Authenticate"}) {
        SCOPED_TRACE(name);
        // Each round a call of its own: response dispatch ends the call
        // that the unanswered second challenge failed.
        call_port& port = calling_port();
        port.username = str("acct");
        port.password = str("secret");
        // Both rounds use status 407, so the header expected in the answer follows the name of the
        // challenge header and not the status.
        std::string answer_header =
            std::string(name) == "WWW-Authenticate" ? "Authorization" : "Proxy-Authorization";
        send(port, "INVITE");
        std::string first = peer.receive();
        ASSERT_FALSE(first.empty());
        // The credentials are already set on the port, yet they stay out of the request until a
        // challenge asks for them.
        EXPECT_EQ(header(first, answer_header), "");
        std::string challenge = std::string(name) +
                                ": Digest realm=\"carrier.example\", nonce=\"n1\", "
                                "qop=\"auth\"\r\n";
        from_peer(port, response_to(first, 407, "Challenge", challenge));
        // The ACK of the 407 is read first because it leaves before the new INVITE. The first
        // receive has to consume it, or the next one would take it for the second INVITE.
        std::string ack = peer.receive();
        EXPECT_EQ(first_line(ack), "ACK sip:bob@127.0.0.1 SIP/2.0");
        std::string second = peer.receive();
        ASSERT_EQ(first_line(second), "INVITE sip:bob@127.0.0.1 SIP/2.0");
        // The answer to the challenge is a new request with a number of its own: after 7 comes 8.
        EXPECT_EQ(cseq_number(second), cseq_number(first) + 1);
        EXPECT_NE(header(second, answer_header).find("username=\"acct\""), std::string::npos);

        // A second challenge is not answered: the failure is the port's.
        from_peer(port, response_to(second, 407, "Challenge", challenge));
        EXPECT_EQ(first_line(peer.receive()), "ACK sip:bob@127.0.0.1 SIP/2.0");
        // An empty result means that nothing more arrived within the wait, so no third INVITE.
        EXPECT_EQ(peer.receive(300), "");
        clear_pending_packets();
        drain();
        // Dispatch may have released the port already, so it is erased only if still in use. The
        // second drain removes what erasing posts, before the next round starts.
        if (!is_port_free(port)) erase_call_port(port.number);
        drain();
    }
}

TEST_F(PortTransactions, RepeatedAnswerGetsTheAckAgain) {
    call_port& port = calling_port();
    send(port, "INVITE");
    std::string invite = peer.receive();
    ASSERT_FALSE(invite.empty());
    // Kept in a variable so that the repeat further down is the same text to the byte, with the
    // same branch and tag.
    std::string ok = response_to(invite, 200, "OK", "Contact: <sip:bob@127.0.0.1>\r\n");
    from_peer(port, ok);
    std::string ack = peer.receive();
    ASSERT_EQ(first_line(ack), "ACK sip:bob@127.0.0.1 SIP/2.0");
    EXPECT_NE(header(ack, "To").find("tag=t9"), std::string::npos);
    EXPECT_NE(port.connect_time, 0);

    // The same 200 again: the same ACK again, and the port hears nothing.
    time_ns connected = port.connect_time;
    // Drops what the first 200 made the port post. Only then does "none" at the end show that the
    // repeat caused no message.
    drain();
    from_peer(port, ok);
    // The whole text is compared, so branch and CSeq must be the same too; an ACK built anew with
    // another branch would fail here.
    EXPECT_EQ(peer.receive(), ack);
    EXPECT_EQ(port.connect_time, connected);
    EXPECT_EQ(body_of_next(), "none");
}

}  // namespace sip_callport_port_transactions
}  // namespace
