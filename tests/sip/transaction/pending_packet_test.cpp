// Client and server transactions over loopback UDP: retransmission
// schedules, the branch and CSeq of INVITE, CANCEL and ACK, challenge
// answers, fail-over, the internal 408 and 503, the NTLM marker, and the
// answers to repeated requests.
#include "sip/transaction/pending_packet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/timer.h"
#include "link/control_queue.h"
#include "net/interfaces.h"
#include "sip/callport/call_port.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/sip_message.h"
#include "sip/sip_threads.h"
#include "sip/sip_transport.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_counters.h"
#include "sip/transport/sip_receive.h"
#include "sip/transport/sip_sockets.h"
#include "sip/trunk/srvtrunk.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "tests/link/posted_bodies.h"
#include "tests/sip/transaction/udp_peer.h"
#include "tests/sip/transport/server_settings.h"

namespace {
namespace sip_transaction_pending_packet {

// Wraps a plain number as the transport type the transaction layer takes. The tests here use 1 for
// UDP and 2 for TCP.
transport_code code(int c) {
    transport_code t;
    transport_set(t, c);
    return t;
}

// A TCP socket listening on the loopback port; -1 when it cannot.
int tcp_listener_on(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With a backlog the kernel completes a connect before anyone calls accept. A test can
    // therefore let the SIP side connect first and accept afterwards, all on one thread.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The targets test_resolver gives to each request, in the order they are to be tried. A test sets
// them before send_packet; left empty, they make the request end in an internal 503.
std::vector<sip_target> test_targets;
// What a test needs to know of a response that reached dispatch. The internal flag tells a 408 or
// 503 made by the transaction layer itself from one that a peer sent.
struct dispatched_response {
    int status;
    std::string method;
    bool internal;
    bool local_response;
};
// Responses in order of arrival. Tests with several rounds clear it between them, so that a size
// of 1 means exactly one response since then.
std::vector<dispatched_response> dispatched;

// Answers before it returns, so the first transmission, or the 503 for an empty list, has happened
// by the time send_packet is back. The callback gets a copy, and nothing it does to the list can
// reach test_targets.
void test_resolver(const sip_message&, uint64_t token, sip_targets_ready done) {
    std::vector<sip_target> targets = test_targets;
    done(token, targets);
}

void record_response(const sip_message& r, bool internal) {
    // A response has no method in its start line, so the one in its CSeq is recorded.
    dispatched.push_back({r.status, text_of(r.cseq_method), internal, r.local_response});
}

// The server half's UDP SIP socket on loopback, the transaction layer's
// seams pointed at the test, and everything forgotten at the end.
struct transactions : server_settings {
    // Kept because the Via of a sent request must name this port.
    int sip_port;
    transactions() {
        // The tests read back what the transactions post; an earlier test's
        // messages are not among it.
        str ignored;
        // Takes messages until the queue reports that it is empty.
        while (take_control_message(ignored)) {
        }
        use_ipv4 = true;
        use_ipv6 = false;
        // A fresh port for each fixture, chosen before the setting is written and before
        // sip_set_port puts it into effect. deliver() relies on that order, as it uses the first
        // UDP socket.
        sip_port = free_loopback_port();
        set("ip_sip_udp_port", ("127.0.0.1:" + std::to_string(sip_port)).c_str());
        sip_set_port();
        next_hop_resolver = test_resolver;
        response_observer = record_response;
        dispatched.clear();
        test_targets.clear();
    }
    ~transactions() {
        // Pending transactions go before the resolver and observer are put back, so none of them
        // is left to reach the real ones. TCP connections are not closed here; tests that open
        // some call clear_sip_connections themselves.
        clear_pending_packets();
        cseq_store.clear();
        next_hop_resolver = resolve_next_hop;
        response_observer = nullptr;
        set("ip_sip_udp_port", "");
        sip_set_port();
        str ignored;
        while (take_control_message(ignored)) {
        }
    }
    // A datagram from the peer, as the SIP socket would pass it on.
    void deliver(const udp_peer& from, const std::string& message) {
        // The packet is handed over directly, without passing through a socket, so whatever it
        // causes is visible in dispatched or at the peer as soon as this returns. The source
        // carries the peer's real port, which makes it look like the address the request went to.
        adr_port source;
        adr_port_init(source, parse_ip_adr(str("127.0.0.1")), from.port);
        handle_sip_packet(sip_udp_sockets.front().key, str(message.c_str()), source, str("udp"),
                          false);
    }
};

// A request from alice with tag f1 to bob, who has no tag yet. Its cseq is left unset: a test that
// does not fill it in gets the number from the CSeq store, under the Call-ID and the tag f1.
sip_message request(const char* method, const char* call_id) {
    sip_address from, to;
    sip_address_set(from, str("<sip:alice@example.test>;tag=f1"));
    sip_address_set(to, str("<sip:bob@example.test>"));
    sip_message m(str(method), from, to, str(call_id), str());
    uri_set(m.request_uri, str("sip:bob@example.test"));
    return m;
}

TEST(pending_packet, retransmission_schedules) {
    const transport_code udp = code(1), tcp = code(2);
    const struct {
        const char* name;
        pending_kind kind;
        transport_code transport;
        bool provisional;
        // A delay of 0 means that no further transmission follows.
        std::vector<int> delays;  // after the 1st, 2nd, ... transmission
    } cases[] = {
        {"INVITE over UDP (Timer A)",
         pending_kind::invite_request,
         udp,
         false,
         {500, 1000, 2000, 4000, 8000, 16000, 32000}},
        {"INVITE after a provisional", pending_kind::invite_request, udp, true, {0, 0}},
        {"INVITE over TCP", pending_kind::invite_request, tcp, false, {0, 0}},
        {"non-INVITE over UDP (Timer E)",
         pending_kind::request,
         udp,
         false,
         {500, 1000, 2000, 4000, 4000, 4000}},
        {"non-INVITE after a provisional", pending_kind::request, udp, true, {4000, 4000, 4000}},
        {"non-INVITE over TCP", pending_kind::request, tcp, false, {0}},
        {"non-2xx to INVITE over UDP (Timer G)",
         pending_kind::invite_final,
         udp,
         false,
         {500, 1000, 2000, 4000, 4000}},
        {"non-2xx to INVITE over TCP", pending_kind::invite_final, tcp, false, {0}},
        {"2xx to INVITE over UDP",
         pending_kind::invite_success,
         udp,
         false,
         {500, 1000, 2000, 4000, 4000}},
        {"2xx to INVITE over TCP",
         pending_kind::invite_success,
         tcp,
         false,
         {500, 1000, 2000, 4000}},
        {"reliable provisional",
         pending_kind::reliable_provisional,
         udp,
         false,
         {500, 1000, 2000, 4000, 8000}},
    };
    // Index i counts from 0 and transmissions from 1, so delays[0] is the wait after the first
    // one.
    for (const auto& c : cases)
        for (size_t i = 0; i < c.delays.size(); i++)
            EXPECT_EQ(retransmission_delay_ms(c.kind, c.transport, int(i + 1), c.provisional),
                      c.delays[i])
                << c.name << ", after transmission " << i + 1;

    // Transmissions within the 32-s lifetime: 7 INVITEs, 11 other requests.
    const struct {
        pending_kind kind;
        int count;
    } totals[] = {{pending_kind::invite_request, 7}, {pending_kind::request, 11}};
    for (const auto& t : totals) {
        int sent = 1;
        int64_t at = 0;
        // Adds up the delays until the next transmission would fall at 32 s or later. An INVITE
        // goes out at 0, 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 s, which makes 7; the next would be at
        // 63.5 s. Other requests stay at 4 s steps after 7.5 s and reach 31.5 s as number 11. The
        // sum grows only because UDP without a provisional never yields a delay of 0 here.
        for (;;) {
            at += retransmission_delay_ms(t.kind, udp, sent, false);
            if (at >= 32000) break;
            sent++;
        }
        EXPECT_EQ(sent, t.count);
    }
    // The timeout of a message is in seconds and the lifetime in milliseconds. An untouched or
    // negative timeout gives the default of 32 s.
    sip_message m;
    EXPECT_EQ(transaction_lifetime_ms(m), 32000);
    m.transaction_timeout = -5;
    EXPECT_EQ(transaction_lifetime_ms(m), 32000);
    m.transaction_timeout = 92;
    EXPECT_EQ(transaction_lifetime_ms(m), 92000);
}

TEST(pending_packet, branch_and_cseq_of_invite_cancel_and_ack) {
    transactions t;
    udp_peer peer;
    test_targets = {peer.target()};
    // The last number used is 100, so the INVITE below, which has no cseq of its own, must get
    // 101.
    cseq_load(str("c1@x"), str("f1"), 100);

    sip_message invite = request("INVITE", "c1@x");
    send_packet(invite);
    std::string sent_invite = peer.receive();
    ASSERT_FALSE(sent_invite.empty());
    EXPECT_EQ(header(sent_invite, "CSeq"), "101 INVITE");
    std::string via = header(sent_invite, "Via");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the Via begins with this text.
    EXPECT_EQ(
        via.rfind("SIP/2.0/UDP 127.0.0.1:" + std::to_string(t.sip_port) + ";branch=z9hG4bK-", 0),
        0u)
        << via;
    EXPECT_NE(via.find(";rport"), std::string::npos);
    std::string invite_branch = branch_of(sent_invite);
    // Eight characters for "z9hG4bK-" and 32 for the part that makes the branch unique.
    EXPECT_EQ(invite_branch.size(), 8u + 32u);

    // The first flag is set on the message before sending; the last one says whether the branch
    // seen on the wire must equal that of the INVITE. CANCEL and both ACKs keep number 101, while
    // BYE takes the next one.
    const struct {
        const char* method;
        bool invite_branch;
        const char* cseq;
        bool same_branch;
    } cases[] = {
        {"CANCEL", true, "101 CANCEL", true},  // RFC 3261 §9.1
        {"ACK", true, "101 ACK", true},        // the ACK of a non-2xx, §17.1.1.3
        {"ACK", false, "101 ACK", false},      // the ACK of a 2xx, §13.2.2.4
        {"BYE", false, "102 BYE", false},
    };
    for (const auto& c : cases) {
        sip_message m = request(c.method, "c1@x");
        m.invite_branch = c.invite_branch;
        send_packet(m);
        std::string sent = peer.receive();
        ASSERT_FALSE(sent.empty()) << c.method;
        EXPECT_EQ(header(sent, "CSeq"), c.cseq) << c.method;
        EXPECT_EQ(branch_of(sent) == invite_branch, c.same_branch) << c.method << " " << sent;
    }
    // The number of the INVITE is kept apart from the latest one: BYE has moved on to 102, yet
    // this still reads 101.
    EXPECT_EQ(cseq_store[cseq_key(str("c1@x"), str("f1"))].invite, 101u);

    // The store reported every number it handed out.
    std::vector<std::string> posted;
    str message;
    // The fixture emptied the queue at the start, so these are the messages of this test alone.
    // Others may be mixed in and are passed over.
    while (take_control_message(message))
        if (text_of(message).find("CSeqSet") != std::string::npos) posted.push_back(text_of(message));
    // One report for 101 and one for 102. Loading the store posts nothing, and neither do CANCEL
    // and the ACKs, which reuse a number.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_NE(posted[0].find("<CallId>c1@x</CallId><Tag>f1</Tag><Number>101</Number>"),
              std::string::npos)
        << posted[0];
    EXPECT_NE(posted[1].find("<Number>102</Number>"), std::string::npos);
}

TEST(pending_packet, retransmitted_final_response_gets_the_same_ack) {
    transactions t;
    udp_peer peer;
    test_targets = {peer.target()};
    sip_message invite = request("INVITE", "c2@x");
    // A number set by the caller is used as it is, without asking the store.
    invite.cseq = 7;
    send_packet(invite);
    std::string sent = peer.receive();
    t.deliver(peer, response_to(sent, 486, "Busy Here"));
    ASSERT_EQ(dispatched.size(), 1u);
    // The 486 goes up to dispatch, and the ACK is then sent from above, as this test does.
    // invite_branch ties it to the INVITE transaction, which keeps it for repetitions of the 486.
    sip_message ack = request("ACK", "c2@x");
    ack.invite_branch = true;
    send_packet(ack);
    std::string first_ack = peer.receive();
    EXPECT_EQ(first_line(first_ack), "ACK sip:bob@example.test SIP/2.0");

    t.deliver(peer, response_to(sent, 486, "Busy Here"));
    // The whole datagrams are compared, so the branch, CSeq and tags must all be the same. Nobody
    // above sends an ACK this time; the transaction answers by itself.
    EXPECT_EQ(peer.receive(), first_ack) << "the same ACK again";
    EXPECT_EQ(dispatched.size(), 1u) << "a repeated final response goes no further";
}

// Each far end's reliable provisional responses go up once and in order
// (RFC 3262 §4): a repetition or a skipped number would get a second PRACK.
// Unreliable ones all go up.
TEST(pending_packet, reliable_provisional_responses_go_up_once_and_in_order) {
    transactions t;
    udp_peer peer;
    test_targets = {peer.target()};
    sip_message invite = request("INVITE", "rel@x");
    invite.cseq = 9;
    send_packet(invite);
    std::string sent = peer.receive();
    // With tag t9 the first number may be anything, here 5. The second 5 is a repetition, 7 leaves
    // out 6, and 6 is then the next in order. Tag u1 stands for another far end of the same
    // INVITE, so its count starts afresh at 1. The two steps with 0 carry no RSeq and both go up.
    struct {
        int rseq;  // 0: not reliable
        const char* tag;
        bool taken;
    } steps[] = {
        {5, "t9", true},  {5, "t9", false}, {7, "t9", false}, {6, "t9", true},
        {1, "u1", true},  {1, "u1", false}, {0, "t9", true},  {0, "t9", true},
    };
    for (const auto& step : steps) {
        std::string extra =
            step.rseq ? "Require: 100rel\r\nRSeq: " + std::to_string(step.rseq) + "\r\n" : "";
        std::string ringing = response_to(sent, 180, "Ringing", extra);
        // The response is built with the tag t9; the seven characters of ";tag=t9" are exchanged
        // for the tag of this step.
        ringing.replace(ringing.find(";tag=t9"), 7, std::string(";tag=") + step.tag);
        // The list grows over all the steps, so each step is judged by the difference.
        size_t before = dispatched.size();
        t.deliver(peer, ringing);
        EXPECT_EQ(dispatched.size() - before, step.taken ? 1u : 0u) << step.rseq << step.tag;
    }
}

TEST(pending_packet, challenge_is_answered_once) {
    transactions t;
    udp_peer peer;
    test_targets = {peer.target()};
    const char* challenge = "WWW-Authenticate: Digest realm=\"test.local\", nonce=\"abc\"\r\n";
    for (const char* method : {"MESSAGE", "INVITE"}) {
        dispatched.clear();
        // The method serves as Call-ID too, which keeps the two rounds apart.
        sip_message m = request(method, method);
        m.cseq = 20;
        // The credentials travel with the message, so the transaction can answer the challenge
        // without asking the layer above.
        m.auth_user = str("alice");
        m.auth_password = str("secret");
        send_packet(m);
        std::string first = peer.receive();
        ASSERT_FALSE(first.empty());
        t.deliver(peer, response_to(first, 401, "Unauthorized", challenge));
        // A 401 to an INVITE needs its own ACK, on the branch and number of the challenged INVITE.
        // The transaction sends it before the new request, so it has to be read from the socket
        // first.
        if (std::string(method) == "INVITE") {
            std::string ack = peer.receive();
            EXPECT_EQ(first_line(ack), "ACK sip:bob@example.test SIP/2.0");
            EXPECT_EQ(branch_of(ack), branch_of(first));
            EXPECT_EQ(header(ack, "CSeq"), "20 ACK");
        }
        std::string second = peer.receive();
        ASSERT_FALSE(second.empty()) << method;
        // The answer to the challenge is a new transaction: the number goes from 20 to 21 and the
        // branch changes.
        EXPECT_EQ(header(second, "CSeq"), std::string("21 ") + method);
        EXPECT_NE(branch_of(second), branch_of(first));
        std::string authorization = header(second, "Authorization");
        EXPECT_EQ(authorization.rfind("Digest ", 0), 0u) << authorization;
        EXPECT_NE(authorization.find("username=\"alice\""), std::string::npos);
        EXPECT_TRUE(dispatched.empty()) << "the answered challenge is not dispatched";

        // A second challenge is not answered again: it goes to dispatch.
        t.deliver(peer, response_to(second, 401, "Unauthorized", challenge));
        // Reads off a datagram if one is waiting, such as an ACK, so that the last check of the
        // round looks only for a third request.
        if (std::string(method) == "INVITE") peer.receive(0);
        ASSERT_EQ(dispatched.size(), 1u) << method;
        EXPECT_EQ(dispatched[0].status, 401);
        EXPECT_FALSE(dispatched[0].internal);
        EXPECT_TRUE(peer.receive(0).empty()) << method;
    }
}

TEST(pending_packet, internal_503_and_fail_over) {
    transactions t;
    udp_peer first, second;

    // No target at all: an internal 503 at once.
    sip_message m = request("OPTIONS", "c3@x");
    send_packet(m);
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].status, 503);
    EXPECT_TRUE(dispatched[0].internal);
    EXPECT_TRUE(dispatched[0].local_response);
    // Nothing stays behind that could be repeated or time out later.
    EXPECT_EQ(pending_packets_size(), 0);

    // A target there is no socket for (IPv6 here) is skipped.
    sip_target v6 = first.target();
    adr_port_init(v6.address, parse_ip_adr(str("::1")), first.port);
    test_targets = {v6, second.target()};
    dispatched.clear();
    sip_message o = request("OPTIONS", "c4@x");
    o.cseq = 1;
    send_packet(o);
    EXPECT_FALSE(second.receive().empty());
    EXPECT_TRUE(dispatched.empty());
    // The OPTIONS was never answered; dropping it leaves no transaction pending for the next case.
    clear_pending_packets();

    // A 503 moves an INVITE on to the next target, with its ACK and a new
    // branch; the 503 of the last target is the answer.
    test_targets = {first.target(), second.target()};
    sip_message invite = request("INVITE", "c5@x");
    invite.cseq = 3;
    send_packet(invite);
    std::string at_first = first.receive();
    t.deliver(first, response_to(at_first, 503, "Service Unavailable"));
    // A 503 that leads to another target does not go up to dispatch, so the transaction itself has
    // to acknowledge it at the first target.
    EXPECT_EQ(first_line(first.receive()), "ACK sip:bob@example.test SIP/2.0");
    std::string at_second = second.receive();
    ASSERT_FALSE(at_second.empty());
    // Moving to another target changes the branch but keeps the number, unlike the answer to a
    // challenge, which raises it.
    EXPECT_EQ(header(at_second, "CSeq"), "3 INVITE");
    EXPECT_NE(branch_of(at_second), branch_of(at_first));
    EXPECT_TRUE(dispatched.empty());
    t.deliver(second, response_to(at_second, 503, "Service Unavailable"));
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].status, 503);
    // With no target left the peer's own 503 is passed on, so it is not marked internal.
    EXPECT_FALSE(dispatched[0].internal);
}

TEST(pending_packet, silent_target_gives_way_after_its_share_of_the_lifetime) {
    transactions t;
    udp_peer silent, answering;
    test_targets = {silent.target(), answering.target()};
    sip_message m = request("OPTIONS", "share@x");
    m.cseq = 1;
    m.transaction_timeout = 2;  // a second for each of the two targets
    send_packet(m);
    std::string at_first = silent.receive();
    ASSERT_FALSE(at_first.empty());
    std::string at_second;
    // Waits at the second target until the next timer is due and fires that timer only if nothing
    // came. Repetitions to the silent target run in the same way, until its share is used up.
    while (at_second.empty()) {
        time_ns now;
        int sequence;
        int64_t wait = delay(sip_timer_scheduler, now, sequence);
        // A negative wait means that no timer is armed, and then nothing could ever move the
        // request on.
        ASSERT_GE(wait, 0);
        at_second = answering.receive(int(wait));
        if (at_second.empty()) next(sip_timer_scheduler);
    }
    EXPECT_NE(branch_of(at_second), branch_of(at_first));
    EXPECT_EQ(header(at_second, "CSeq"), "1 OPTIONS");
    EXPECT_TRUE(dispatched.empty());
    t.deliver(answering, response_to(at_second, 200, "OK"));
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].status, 200);
}

TEST(pending_packet, internal_408_after_the_lifetime) {
    transactions t;
    udp_peer peer;
    test_targets = {peer.target()};
    sip_message m = request("MESSAGE", "c6@x");
    m.cseq = 1;
    // With a lifetime of 1 s the request goes out at 0 and at 0.5 s. The next repetition would
    // fall at 1.5 s, so the 408 comes first.
    m.transaction_timeout = 1;
    send_packet(m);
    EXPECT_EQ(pending_packets_size(), 1);
    // The listing shows method, number, Call-ID, transport and address of each pending
    // transaction.
    EXPECT_NE(text_of(get_pending_packets()).find("MESSAGE 1 c6@x udp:127.0.0.1:"), std::string::npos)
        << text_of(get_pending_packets());
    // Run the timers as they fall due, waiting on the peer's socket.
    int received = 0;
    while (dispatched.empty()) {
        time_ns now;
        int sequence;
        int64_t wait = delay(sip_timer_scheduler, now, sequence);
        ASSERT_GE(wait, 0) << "a timer is armed until the 408";
        // A datagram ends the wait early, so it is counted and the wait is worked out again. A
        // timer is fired only after a wait that brought nothing.
        if (!peer.receive(int(wait)).empty()) {
            received++;
            continue;
        }
        next(sip_timer_scheduler);
    }
    // Collects what was still in the socket when the 408 came, so that the count below misses no
    // transmission.
    while (!peer.receive(0).empty())
        received++;
    EXPECT_EQ(received, 2) << "sent at 0 and 0.5 s";
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].status, 408);
    EXPECT_TRUE(dispatched[0].internal);
    EXPECT_EQ(pending_packets_size(), 0);
}

TEST(pending_packet, ntlm_marker_is_replaced) {
    transactions t;
    udp_peer peer;
    test_targets = {peer.target()};
    // The marker names a user of this table. The table is global and outlives the fixture, so the
    // test empties it at the end.
    lync_users[str("lyncuser")].user = str("lyncuser");
    // The marker is found even behind other text, but the name must be in the table and NTLM must
    // be in capitals. Otherwise the header goes out unchanged.
    const struct {
        const char* authorization;
        bool replaced;
    } cases[] = {
        {"NTLM lyncuser", true},
        {"Digest username=\"x\", NTLM lyncuser", true},
        {"NTLM other", false},
        {"ntlm lyncuser", false},
    };
    for (const auto& c : cases) {
        sip_message m = request("REGISTER", "c7@x");
        m.cseq = 1;
        sip_message_add_header(m, str("Authorization"), str(c.authorization));
        send_packet(m);
        std::string sent = peer.receive();
        std::string value = header(sent, "Authorization");
        if (c.replaced) {
            // The value must begin with the new text, so a Digest part in front of the marker is
            // replaced along with it.
            EXPECT_EQ(value.rfind("NTLM qop=\"auth\"", 0), 0u) << c.authorization << ": " << value;
            // The whole message is searched, since the user's name must not go out in any header.
            EXPECT_EQ(sent.find("lyncuser"), std::string::npos) << sent;
        } else {
            EXPECT_EQ(value, c.authorization);
        }
        // No answer comes for these requests; each row starts with nothing pending.
        clear_pending_packets();
    }
    lync_users.clear();
}

TEST(pending_packet, repeated_request_gets_the_same_answer) {
    transactions t;
    udp_peer peer;
    // The fixed branch makes the second delivery a repetition of the same transaction rather than
    // a new request.
    std::string options =
        "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(peer.port) +
        ";branch=z9hG4bK-fixed;rport\r\n"
        "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>;tag=2\r\nCall-ID: rep@x\r\n"
        "CSeq: 5 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    // The counter runs on through all the tests of the process, so only its increase is compared.
    uint64_t before = sip_requests_dispatched.load();
    t.deliver(peer, options);
    std::string first = peer.receive();
    EXPECT_EQ(first_line(first), "SIP/2.0 200 Ok");
    t.deliver(peer, options);
    EXPECT_EQ(peer.receive(), first);
    // The second answer was the remembered one: the request was not processed again.
    EXPECT_EQ(sip_requests_dispatched.load() - before, 1u);
}

TEST(pending_packet, final_response_to_invite_repeats_until_ack) {
    transactions t;
    udp_peer peer;
    // The To header already has a tag, so this INVITE claims to belong to a dialog. There is none
    // with this Call-ID, hence the 481 below.
    std::string invite =
        "INVITE sip:nobody@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(peer.port) +
        ";branch=z9hG4bK-inv\r\n"
        "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>;tag=2\r\nCall-ID: inv@x\r\n"
        "CSeq: 9 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:a@127.0.0.1>\r\nContent-Length: "
        "0\r\n\r\n";
    t.deliver(peer, invite);
    std::string answer = peer.receive();
    EXPECT_EQ(first_line(answer), "SIP/2.0 481 Call/Transaction Does Not Exist");
    // The answer stays pending because it has to be repeated until the ACK arrives.
    EXPECT_EQ(pending_packets_size(), 1);
    // Fires the first timer at once instead of waiting the 500 ms.
    next(sip_timer_scheduler);  // Timer G
    EXPECT_EQ(peer.receive(), answer);
    // Same branch and number 9 as the INVITE, with only the method changed: that is how the ACK of
    // a non-2xx finds the transaction and ends its repetition.
    std::string ack =
        "ACK sip:nobody@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(peer.port) +
        ";branch=z9hG4bK-inv\r\n"
        "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>;tag=2\r\nCall-ID: inv@x\r\n"
        "CSeq: 9 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    t.deliver(peer, ack);
    EXPECT_EQ(pending_packets_size(), 0);
}

TEST(pending_packet, request_over_tcp_opens_a_connection_and_is_not_repeated) {
    transactions t;
    int port = free_loopback_port();
    int listener = tcp_listener_on(port);
    ASSERT_GE(listener, 0);
    sip_target target;
    target.transport = code(2);
    adr_port_init(target.address, parse_ip_adr(str("127.0.0.1")), port);
    test_targets = {target};

    sip_message m = request("MESSAGE", "tcp@x");
    m.cseq = 3;
    send_packet(m);
    // The connection is listed while it is still being set up; the SIP loop has not had a turn
    // yet.
    ASSERT_EQ(sip_connections_size(), 1);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string sent;
    // Both ends live on this thread, so turns of the SIP loop, which finish the connect and write
    // the request, alternate with short reads at the peer. The count of 100 ends the loop if the
    // request never comes.
    for (int i = 0; i < 100 && sent.find("\r\n\r\n") == std::string::npos; i++) {
        sip_loop_turn(10);
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 10) != 1) continue;
        char buffer[4096];
        ssize_t got = recv(peer, buffer, sizeof buffer, 0);
        if (got > 0) sent.append(buffer, size_t(got));
    }
    EXPECT_EQ(header(sent, "Via").rfind("SIP/2.0/TCP 127.0.0.1:", 0), 0u) << sent;
    EXPECT_EQ(scheduler_size(sip_timer_scheduler), 2)
        << "only the lifetime and the connection's idle time: no repetition";

    std::string answer = response_to(sent, 200, "OK");
    // The answer goes back over the connection the request came on and is read by the turns of the
    // loop below.
    ASSERT_EQ(send(peer, answer.data(), answer.size(), 0), ssize_t(answer.size()));
    for (int i = 0; i < 100 && dispatched.empty(); i++)
        sip_loop_turn(10);
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].status, 200);
    EXPECT_EQ(pending_packets_size(), 0);
    // The connection outlives its transaction and would otherwise stay open into the next test.
    clear_sip_connections();
    close(peer);
    close(listener);
}

// Received requests are remembered up to a bound in all, the oldest going
// first, and one source address keeps a quarter of them at most: past it,
// its new requests are not remembered, and the others' stay.
TEST(pending_packet, remembered_requests_are_bounded) {
    transactions t;
    // Builds the request numbered n from a source address. The number goes into both CSeq and
    // branch, so different numbers are different transactions. The host in the Via is the same for
    // all; the source that counts is m.source.
    auto received = [](int n, int source) {
        sip_message m = request("MESSAGE", "flood@x");
        m.cseq = uint32_t(n);
        m.transport = code(1);
        adr_port_init(m.source,
                      parse_ip_adr(str(("192.0.2." + std::to_string(source + 1)).c_str())), 5060);
        m.via.push_back(
            str(("SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-" + std::to_string(n)).c_str()));
        return m;
    };
    sip_message first = received(0, 0);
    // False means a new request, to be handled; true means a repetition that has been dealt with.
    // Each call with a new request also remembers it, if there is room for its source.
    EXPECT_FALSE(absorb_request(first));
    EXPECT_TRUE(absorb_request(first)) << "a repetition";
    // Eight sources share the 65536 requests, 8192 each, which is well below a quarter of the
    // bound. So it is the bound in all that pushes out the first request, not the share of a
    // source.
    for (int n = 1; n <= 65536; n++) {
        sip_message m = received(n, n % 8);
        absorb_request(m);
    }
    EXPECT_FALSE(absorb_request(first)) << "the oldest was forgotten";

    // The second half starts with nothing remembered, so that source 50 has its full share free.
    clear_pending_packets();
    // The count of refusals is not reset between tests, so the starting value is noted.
    uint64_t refused = limit_refusals(server_transactions_per_source_limit);
    sip_message other = received(0, 100);
    EXPECT_FALSE(absorb_request(other));
    // 16384 is a quarter of 65536 and fills the share of source 50 exactly. None of these is
    // refused, as the count below shows.
    for (int n = 1; n <= 16384; n++) {
        sip_message m = received(n, 50);
        absorb_request(m);
    }
    // The number lies above those of the loop, so this is a new request and not a repetition.
    sip_message past = received(20000, 50);
    EXPECT_FALSE(absorb_request(past));
    EXPECT_FALSE(absorb_request(past)) << "past the source's share: not remembered";
    // Both attempts count, since the first left nothing behind by which the second could be
    // recognised.
    EXPECT_EQ(limit_refusals(server_transactions_per_source_limit), refused + 2);
    EXPECT_TRUE(absorb_request(other)) << "another source's request stays";
}

TEST(pending_packet, reliable_provisional_until_prack_and_timeout_without_ack) {
    transactions t;
    udp_peer peer;
    // This INVITE is never sent. It plays the request that was received, from which the responses
    // below take their headers; its Via tells where they go.
    sip_message req = request("INVITE", "rel@x");
    req.cseq = 4;
    req.via.push_back(
        str(("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK-r").c_str()));
    sip_message ringing(180, str("Ringing"), req);
    // Require: 100rel and RSeq together make the 180 a reliable one, which is repeated until it is
    // acknowledged.
    sip_message_add_header(ringing, str("Require"), str("100rel"));
    sip_message_add_header(ringing, str("RSeq"), str("1"));
    send_packet(ringing);
    EXPECT_FALSE(peer.receive().empty());
    EXPECT_EQ(pending_packets_size(), 1);
    // Names the INVITE by Call-ID, number and method, the last two being what the RAck header of a
    // PRACK carries.
    stop_message_repetition(str("rel@x"), 4, str("INVITE"));
    EXPECT_EQ(pending_packets_size(), 0);

    // A final response to an INVITE over TCP is not repeated, but still
    // waits 64 T1 for its ACK.
    int tcp_port = free_loopback_port();
    int listener = tcp_listener_on(tcp_port);
    ASSERT_GE(listener, 0);
    adr_port peer_address;
    adr_port_init(peer_address, parse_ip_adr(str("127.0.0.1")), tcp_port);
    // The response below is sent over this existing connection, found by the printed form of the
    // same address.
    ASSERT_NE(open_sip_connection(peer_address, 2, str()), nullptr);
    // Empties the queue, so that the next message read is the hang-up of the call port.
    drain();
    get_call_port(12).number = 12;  // in use
    sip_message busy(486, str("Busy Here"), req);
    busy.connection = print_adr_port(peer_address);
    // Ties the response to the call port, which is how the missing ACK can end the call.
    busy.call_port_index = 12;
    send_packet(busy);
    EXPECT_EQ(pending_packets_size(), 1);
    // Fires the timers ahead of their time, so the test does not sit through the wait for the ACK.
    // The second condition ends the loop if no timer is left while the response is still pending.
    while (pending_packets_size() > 0 && scheduler_size(sip_timer_scheduler) > 0)
        next(sip_timer_scheduler);
    // The call port of the response that got no ACK hangs up and goes.
    EXPECT_NE(body_of_next().find("<Call-ID>12</Call-ID><Reason>timeout</Reason>"),
              std::string::npos);
    EXPECT_TRUE(is_port_free(get_call_port(12)));
    drain();
    clear_sip_connections();
    close(listener);
}

// Turns of the SIP loop that run the timers as they fall due, until done()
// holds (it is asked once per turn) or the turns (10 ms each at most) run
// out. Timers that are not due yet stay armed, so a result within the turns
// did not come from a target's share of the lifetime or the lifetime
// itself.
template <class Done>
bool loop_until(Done done, int turns = 300) {
    // The default of 300 turns is about 3 s at most. Many of the conditions passed in read from a
    // socket, so done() is not asked again once it has held: a second call could overwrite what
    // the first one caught.
    for (int i = 0; i < turns; i++) {
        if (done()) return true;
        sip_loop_turn(10);
        time_ns now;
        int sequence;
        // A delay of 0 means due now. Several timers may be due after one turn, hence the loop.
        while (delay(sip_timer_scheduler, now, sequence) == 0)
            next(sip_timer_scheduler);
    }
    return false;
}

sip_target tcp_target(int port) {
    sip_target t;
    t.transport = code(2);
    adr_port_init(t.address, parse_ip_adr(str("127.0.0.1")), port);
    return t;
}

// What the peer has read of the connection until a whole message is in.
std::string read_message(int fd) {
    // Waits for the blank line that ends the headers, not for a body. If the turns run out, the
    // part read so far is returned, and the caller has to check it.
    std::string got;
    loop_until([&] {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        // The poll does not wait, so recv is called only when there is something to read. A
        // blocking read would stop the SIP loop that has to send the data.
        ssize_t n = poll(&p, 1, 0) == 1 ? recv(fd, buffer, sizeof buffer, 0) : 0;
        if (n > 0) got.append(buffer, size_t(n));
        return got.find("\r\n\r\n") != std::string::npos;
    });
    return got;
}

// Closes with a reset rather than an orderly end.
void reset_connection(int fd) {
    // Lingering switched on with a time of 0 makes close() drop the connection with a reset.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

TEST(pending_packet, lost_connection_fails_over_or_answers_503_at_once) {
    transactions t;
    udp_peer second;
    auto answered = [] { return !dispatched.empty(); };

    // Nothing listens on the first target: the refused connect moves the
    // request on to the second at once, with a new branch.
    int closed_port = free_loopback_port();
    test_targets = {tcp_target(closed_port), second.target()};
    sip_message m = request("MESSAGE", "refused@x");
    m.cseq = 1;
    send_packet(m);
    std::string at_second;
    // The request has the default lifetime of 32 s, 16 s for each of two targets. A result within
    // the 3 s or so of the loop must come from the refused connect.
    ASSERT_TRUE(loop_until([&] {
        at_second = second.receive(0);
        return !at_second.empty();
    })) << "the refused connection is a transport error";
    EXPECT_EQ(header(at_second, "CSeq"), "1 MESSAGE");
    EXPECT_TRUE(dispatched.empty());
    t.deliver(second, response_to(at_second, 200, "OK"));
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].status, 200);
    // The refused connection has been removed and not merely given up by its transaction.
    EXPECT_EQ(sip_connections_size(), 0);

    // The last target refuses: an internal 503.
    dispatched.clear();
    test_targets = {tcp_target(closed_port)};
    sip_message alone = request("OPTIONS", "refused-alone@x");
    alone.cseq = 1;
    send_packet(alone);
    ASSERT_TRUE(loop_until(answered));
    EXPECT_EQ(dispatched[0].status, 503);
    EXPECT_TRUE(dispatched[0].internal);
    EXPECT_TRUE(dispatched[0].local_response);
    EXPECT_EQ(pending_packets_size(), 0);

    // The peer takes the request and resets the connection; then once more
    // after a provisional response, which keeps the request from the second
    // target.
    int port = free_loopback_port();
    int listener = tcp_listener_on(port);
    ASSERT_GE(listener, 0);
    // First without and then with a provisional response; the second round relies on the clean-up
    // at the end of the first.
    for (bool provisional : {false, true}) {
        dispatched.clear();
        test_targets = {tcp_target(port), second.target()};
        sip_message invite = request("INVITE", provisional ? "reset-ringing@x" : "reset@x");
        invite.cseq = 2;
        send_packet(invite);
        int peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        std::string sent = read_message(peer);
        ASSERT_NE(sent.find("INVITE"), std::string::npos);
        if (provisional) {
            std::string ringing = response_to(sent, 180, "Ringing");
            ASSERT_EQ(send(peer, ringing.data(), ringing.size(), 0), ssize_t(ringing.size()));
            ASSERT_TRUE(loop_until(answered));
            // The 180 is taken out again, so that the next wait ends with the 503 and not at once.
            dispatched.clear();
        }
        reset_connection(peer);
        // After a provisional response the first target is already working on the call. The INVITE
        // does not go to the second target, and the loss ends in an internal 503.
        if (provisional) {
            ASSERT_TRUE(loop_until(answered)) << "provisional";
            EXPECT_EQ(dispatched[0].status, 503);
            EXPECT_TRUE(dispatched[0].internal);
            EXPECT_TRUE(second.receive(0).empty());
        } else {
            std::string again;
            EXPECT_TRUE(loop_until([&] {
                again = second.receive(0);
                return !again.empty();
            }));
            EXPECT_EQ(first_line(again), "INVITE sip:bob@example.test SIP/2.0");
            EXPECT_TRUE(dispatched.empty());
        }
        // In the first round the INVITE is still pending at the second target. It goes, and so do
        // its datagrams, or the next round would take one of them for a fail-over.
        clear_pending_packets();
        clear_sip_connections();
        while (!second.receive(0).empty()) {
        }
    }
    close(listener);
}

// The due time of the first timer of the SIP timer scheduler, in ms from
// now; -1 when none is armed.
int64_t first_due_ms() {
    time_ns now;
    int sequence;
    return delay(sip_timer_scheduler, now, sequence);
}

TEST(pending_packet, outbound_connection_closes_after_120_s_unused) {
    transactions t;
    int port = free_loopback_port();
    int listener = tcp_listener_on(port);
    ASSERT_GE(listener, 0);
    adr_port peer_address;
    adr_port_init(peer_address, parse_ip_adr(str("127.0.0.1")), port);
    str key = print_adr_port(peer_address);
    // Fires the first timer, which must be the connection's idle time.
    auto idle_time_runs_out = [&] {
        // A failed ASSERT leaves only this lambda and not the test, so the checks after each call
        // still run.
        sip_connection* c = find_sip_connection(key);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(timeout_is_armed(c->idle));
        int64_t due = first_due_ms();
        // Allows a second for the time that has passed since the timer was armed.
        EXPECT_GT(due, 119000);
        EXPECT_LE(due, 120000);
        next(sip_timer_scheduler);
    };

    // A transaction waits on it: the time starts again; its end starts it
    // once more, and then the connection closes.
    test_targets = {tcp_target(port)};
    sip_message m = request("MESSAGE", "idle@x");
    m.cseq = 1;
    // The lifetime must be longer than the 120 s of the idle time. With the default of 32 s the
    // lifetime would be the first timer, and idle_time_runs_out would fire the wrong one.
    m.transaction_timeout = 300;
    send_packet(m);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string sent = read_message(peer);
    idle_time_runs_out();
    EXPECT_EQ(sip_connections_size(), 1) << "a transaction waits";
    std::string answer = response_to(sent, 200, "OK");
    ASSERT_EQ(send(peer, answer.data(), answer.size(), 0), ssize_t(answer.size()));
    ASSERT_TRUE(loop_until([] { return !dispatched.empty(); }));
    // The answer has ended the transaction and its lifetime timer.
    EXPECT_EQ(scheduler_size(sip_timer_scheduler), 1) << "the idle time alone";
    idle_time_runs_out();
    EXPECT_EQ(sip_connections_size(), 0);
    pollfd end{peer, POLLIN, 0};
    char byte;
    // Reading 0 bytes is the orderly end of a connection, as opposed to a reset. The poll gives it
    // up to 2 s to arrive.
    EXPECT_TRUE(poll(&end, 1, 2000) == 1 && recv(peer, &byte, 1, 0) == 0) << "the peer sees the end";
    close(peer);

    // A registration that came over it, or a trunk registered through it,
    // keeps it open until they end.
    const char* holders[] = {"registration", "trunk"};
    for (const char* holder : holders) {
        SCOPED_TRACE(holder);
        // Opened without a request, so no transaction can be what holds the connection open.
        ASSERT_NE(open_sip_connection(peer_address, 2, str()), nullptr);
        peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        bool trunk = std::string(holder) == "trunk";
        if (trunk) {
            // The trunk counts as a holder through its transport and address, which are set to
            // those of the connection.
            srvtrunk& held = take_srvtrunk(str("77"));
            held.registered_transport = code(2);
            held.registered_from = peer_address;
        } else {
            // The key joins transport and address, so the entry belongs to this TCP connection.
            ipadr2regs.emplace(print_transport_adr_port(2, peer_address), str("reg@x"));
        }
        // The idle time runs out while the holder exists: the connection stays and the timer is
        // armed again.
        idle_time_runs_out();
        EXPECT_EQ(sip_connections_size(), 1);
        if (trunk)
            erase_srvtrunk(str("77"));
        else
            ipadr2regs.clear();
        // Removing the holder does not close the connection by itself. It is still there, and goes
        // when the idle time next runs out.
        idle_time_runs_out();
        EXPECT_EQ(sip_connections_size(), 0);
        close(peer);
    }
    close(listener);
}

}  // namespace sip_transaction_pending_packet
}  // namespace
