// The responses to a call port's own requests: open-request records, ACK,
// PRACK and BYE, redirections with the credentials' host check, the
// DialogResponse reports, the session-setup figures and the made-up 408.
#include <gtest/gtest.h>

#include "base/format.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/sip_message_parse.h"
#include "sip/sip_transport.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_sockets.h"
#include "sip/trunk/srvtrunk.h"
#include "tests/sip/callport/port_dialog_fixture.h"

namespace {
namespace sip_callport_port_responses_in {

using strings = std::vector<std::string>;

// Audio is "sendonly" here so that a report can show whether its direction was read from the
// answer: with this body the 200 is reported as "sendonly", while responses without a body are
// reported as "sendrecv".
const char* const answer_sdp =
    "v=0\r\no=bob 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\n";

// A response of the far end (tag far-1) to the port's request.
sip_message far_response(call_port& port, int status, const char* reason,
                         const char* cseq = "1 INVITE", const std::string& headers = "",
                         const std::string& body = "") {
    // From and Call-ID are printed from the port itself, so the response belongs to its call,
    // while the To tag is fixed at far-1. The CSeq must name an open request of the port. The
    // default "1 INVITE" fits the first INVITE, and a test that answers another request passes its
    // own, such as "2 INFO".
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason +
                       "\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1\r\n"
                       "From: " +
                       text_of(sip_address_print(port.from)) +
                       "\r\n"
                       "To: <sip:bob@carrier.example>;tag=far-1\r\n"
                       "Call-ID: " +
                       text_of(port.call_id) + "\r\nCSeq: " + cseq + "\r\n" + headers;
    // Content-Type goes in only with a body, but Content-Length is written either way, as 0 when
    // the body is empty.
    if (!body.empty()) text += "Content-Type: application/sdp\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_message m;
    transport_code udp;
    transport_set(udp, 1);
    sip_message_parse_received(m, str(text.c_str()), udp);
    // The text has no place for the port's number, so it is set by hand after parsing.
    m.call_port_index = port.number;
    return m;
}

// The DialogResponse reports among the events, in order.
strings take_reports() {
    // Events of other kinds are taken as well and dropped here. A test that needs them too, such
    // as the hang-up and the erasing of a port, has to call take_events itself.
    strings out;
    for (const std::string& line : take_events())
        if (line.rfind("DialogResponse", 0) == 0) out.push_back(line);
    return out;
}

// The requests the port sent since the last look, one line each: "ack" and
// its To tag for the ACK of an answer, "error_ack" for the ACK of a failure
// (in the INVITE's transaction), "prack" with the tag and RAck, "cancel" and
// "invite".
strings take_sent_requests() {
    strings out;
    // Responses are skipped, yet the clearing below removes them as well, so a test that wants
    // whole messages must use take_requests instead of this summary.
    for (sip_message& m : sent_packets) {
        if (!m.request) continue;
        // A method without a case of its own is returned unchanged, so a BYE shows up as "BYE" in
        // capitals while an INVITE becomes "invite".
        std::string method = text_of(m.method);
        std::string tag = text_of(sip_address_get_tag(m.to));
        if (method == "ACK")
            out.push_back((m.invite_branch ? "error_ack " : "ack ") + tag);
        else if (method == "PRACK")
            out.push_back("prack " + tag + " " + text_of(sip_message_get_header(m, "RAck")));
        else
            out.push_back(method == "CANCEL" ? "cancel" : method == "INVITE" ? "invite" : method);
    }
    sent_packets.clear();
    return out;
}

// Brings a port to the state in which a response to its INVITE can arrive. The tests then build
// that response with far_response, pass it to handle_port_response and compare the requests sent,
// the reports and the port's fields.
class PortResponses : public port_dialog_test {
  protected:
    // An outgoing port whose INVITE is out to bob at carrier.example.
    call_port& calling_port() {
        call_port& port = outgoing_port({"<sip:bob@carrier.example>"});
        // Requests in the dialog look up their route by the far end's tag. The route of the empty
        // tag, used before any answer, is copied to far-1 so that a request with that tag has one
        // as well.
        port.route_sets[str("far-1")] = port.route_sets[str()];
        sip_message invite = dialog_request(port, "INVITE");
        // Sending leaves the INVITE in port.sent_invite, which is what marks it as open. The tests
        // look there to see whether a response has closed it.
        send_dialog_request(port, invite);
        port.invite_pending = 1;
        port.invite_sent = 1;
        port.sva = str("NR");
        port.vq_invite_time = time_ns_now();
        // This comes last so that the packets and events of the set-up are gone, and a test sees
        // just what its own response causes.
        take_requests();
        take_events();
        drain();
        return port;
    }
};

// Each row is a failure that ends the INVITE. The port has to acknowledge it in the INVITE's
// transaction, report it once and close the request. The made-up 408 is the exception to the ACK,
// because no far end sent it.
TEST_F(PortResponses, FailuresAreAcknowledgedAndReported) {
    struct {
        int status;
        const char* reason;
        const char* contacts;
        bool accept_redirect;
        bool internal;
        strings events;
        const char* report;
    } cases[] = {
        {404,
         "Not Found",
         "",
         false,
         false,
         {"error_ack far-1"},
         "DialogResponse 404 INVITE sendrecv [] Not Found false"},
        {486,
         "Busy Here",
         "",
         false,
         false,
         {"error_ack far-1"},
         "DialogResponse 486 INVITE sendrecv [] Busy Here false"},
        {503,
         "Service Unavailable",
         "",
         false,
         false,
         {"error_ack far-1"},
         "DialogResponse 503 INVITE sendrecv [] Service Unavailable false"},
        {603,
         "Decline",
         "",
         false,
         false,
         {"error_ack far-1"},
         "DialogResponse 603 INVITE sendrecv [] Decline false"},
        // Not followed: reported with the one Contact, or none of several.
        {302,
         "Moved",
         "Contact: <sip:carol@other.example>\r\n",
         false,
         false,
         {"error_ack far-1"},
         "DialogResponse 302 INVITE sendrecv [<sip:carol@other.example>] Moved false"},
        {302,
         "Moved",
         "Contact: <sip:a@x.example>, <sip:b@y.example>\r\n",
         true,
         false,
         {"error_ack far-1"},
         "DialogResponse 302 INVITE sendrecv [] Moved false"},
        // Our INVITE timed out: CANCEL, no ACK of the made-up answer.
        {408,
         "Request Timeout",
         "",
         false,
         true,
         {"cancel"},
         "DialogResponse 408 INVITE sendrecv [] Request Timeout false"},
    };
    // A new port for each row keeps the state one failure leaves behind out of the next, and it is
    // freed at the end of the row.
    for (auto& c : cases) {
        call_port& port = calling_port();
        port.accept_redirect = c.accept_redirect;
        sip_message response = far_response(port, c.status, c.reason, "1 INVITE", c.contacts);
        // This flag is all that sets the made-up 408 apart from a received one. With it the port
        // sends a CANCEL, since the INVITE may still be alive at the far end.
        response.local_response = c.internal;
        handle_port_response(port, response);
        EXPECT_EQ(take_sent_requests(), c.events) << c.status;
        EXPECT_EQ(take_reports(), strings({c.report})) << c.status;
        EXPECT_EQ(port.invite_pending, 0) << c.status;
        EXPECT_TRUE(sip_message_is_empty(port.sent_invite)) << c.status;
        // The status is left as it came. A redirection that is followed would have been changed to
        // 299 instead.
        EXPECT_EQ(response.status, c.status);
        free_port(port.number);
    }
}

// A call follows five redirections at most: a loop of 3xx answers ends
// with the sixth reported as the call's answer.
TEST_F(PortResponses, RedirectionLoopEnds) {
    call_port& port = calling_port();
    port.accept_redirect = 1;
    // The counter may already hold refusals from elsewhere, so its value is noted first and the
    // test compares the difference.
    uint64_t refused = limit_refusals(call_port_redirects_limit);
    for (int hop = 1; hop <= 6; hop++) {
        // The CSeq is read again at each hop from the INVITE now open, because a response has to
        // correspond to the open request to be acted on.
        std::string cseq = std::to_string(port.sent_invite.cseq) + " INVITE";
        sip_message moved = far_response(port, 302, "Moved", cseq.c_str(),
                                         "Contact: <sip:bob@carrier.example>\r\n");
        handle_port_response(port, moved);
        strings reports = take_reports();
        // Hops 1 to 5 are followed in silence: no report, and the status becomes 299. At hop 6 the
        // count already stands at 5, so the 302 keeps its status and is reported with its Contact.
        if (hop <= 5) {
            EXPECT_TRUE(reports.empty()) << hop;
            EXPECT_EQ(moved.status, 299) << hop;
        } else {
            EXPECT_EQ(reports, strings({"DialogResponse 302 INVITE sendrecv "
                                        "[<sip:bob@carrier.example>] Moved false"}));
            EXPECT_EQ(moved.status, 302);
        }
    }
    // The sixth redirection is counted as a refusal and not as one followed, so this stays at 5
    // while the limit's counter grows by one.
    EXPECT_EQ(port.redirects_followed, 5);
    EXPECT_EQ(limit_refusals(call_port_redirects_limit), refused + 1);
    free_port(port.number);
}

TEST_F(PortResponses, AnswerIsAcknowledgedAndReported) {
    call_port& port = calling_port();
    sip_message ringing = far_response(port, 180, "Ringing");
    handle_port_response(port, ringing);
    // The figure is set by the 180 and noted here, because the 200 that follows must leave it
    // alone.
    int srd = port.srd;
    EXPECT_GE(srd, 0);
    EXPECT_EQ(text_of(port.sva), "RG");
    // A provisional response leaves the INVITE open, otherwise the 200 below would find no request
    // to answer.
    EXPECT_FALSE(sip_message_is_empty(port.sent_invite));

    sip_message ok =
        far_response(port, 200, "OK", "1 INVITE", "Contact: <sip:bob@192.0.2.20>\r\n", answer_sdp);
    handle_port_response(port, ok);
    EXPECT_EQ(port.srd, srd);
    EXPECT_EQ(take_sent_requests(), strings({"ack far-1"}));
    // The answer's Contact is the dialog's remote target from now on.
    route_set_entry& learned = port.route_sets[str("far-1")];
    // The entry for far-1 began as a copy of the first route. The answer replaces its last hop
    // with the Contact and marks it fixed.
    EXPECT_TRUE(learned.fixed);
    ASSERT_FALSE(learned.hops.empty());
    EXPECT_EQ(text_of(sip_address_print(learned.hops.back())), "<sip:bob@192.0.2.20>");
    // The reports follow the order of arrival. The 180 has neither body nor Contact, hence
    // "sendrecv" and empty brackets, while the 200 shows the direction of its body and the
    // Contact.
    EXPECT_EQ(take_reports(),
              strings({"DialogResponse 180 INVITE sendrecv [] Ringing false",
                       "DialogResponse 200 INVITE sendonly [<sip:bob@192.0.2.20>] OK true"}));
    EXPECT_NE(port.connect_time, 0);
    EXPECT_EQ(text_of(sip_address_get_tag(port.to)), "far-1");
    EXPECT_EQ(port.invite_pending, 0);
    EXPECT_TRUE(sip_message_is_empty(port.sent_invite));
}

TEST_F(PortResponses, AnswerAfterTheCallWasGivenUpIsEndedWithBye) {
    call_port& port = calling_port();
    // The hang-up has begun before the 200 arrives, as when the far end picks up at the moment the
    // caller gives up. The far end then has a dialog that must be both acknowledged and ended.
    port.cleanup_started = 1;
    port.bye_reason = str("Preemption;cause=3;text=\"No Media\"");
    sip_message ok = far_response(port, 200, "OK");
    handle_port_response(port, ok);
    std::vector<sip_message> sent = take_requests();
    // The order matters: the ACK completes the INVITE, and the BYE then ends the dialog the 200
    // has set up. Both checks of the tag and the Reason are on the second message.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(text_of(sent[0].method), "ACK");
    // The ACK of a 2xx is a transaction of its own, unlike the ACK of a failure, so it must not
    // carry the INVITE's branch.
    EXPECT_FALSE(sent[0].invite_branch);
    EXPECT_EQ(text_of(sent[1].method), "BYE");
    EXPECT_EQ(text_of(sip_address_get_tag(sent[1].to)), "far-1");
    EXPECT_EQ(text_of(sip_message_get_header(sent[1], "Reason")),
              "Preemption;cause=3;text=\"No Media\"");
    EXPECT_NE(port.vq_bye_time, 0);
    // The call never counts as connected although a 200 came, while the time of the BYE is still
    // noted.
    EXPECT_EQ(port.connect_time, 0);
    EXPECT_EQ(take_reports(), strings({"DialogResponse 200 INVITE sendrecv [] OK false"}));
}

TEST_F(PortResponses, SecureCallWithoutKeyIsRefusedWith415) {
    call_port& port = calling_port();
    // The port now insists on encrypted media, but answer_sdp offers plain RTP/AVP and has no key
    // line.
    port.secure_rtp = 1;
    sip_message ok = far_response(port, 200, "OK", "1 INVITE", "", answer_sdp);
    handle_port_response(port, ok);
    // Even an answer the port refuses needs its ACK, because a 2xx is repeated until one arrives.
    // Only then does the BYE end the call.
    EXPECT_EQ(take_sent_requests(), strings({"ack far-1", "BYE"}));
    // The refusal is reported before the 200 that caused it. Its direction field is empty, which
    // leaves two blanks after INVITE.
    EXPECT_EQ(take_reports(),
              strings({"DialogResponse 415 INVITE  [] Unsupported Media Type false",
                       "DialogResponse 200 INVITE sendonly [] OK true"}));
}

// The option tag is looked for as one item of the list, with or without a blank after the comma
// and in any case. RAck joins the RSeq to the CSeq of the INVITE, so RSeq 5 with "1 INVITE" gives
// "5 1 INVITE". An RSeq without the tag gets no PRACK.
TEST_F(PortResponses, ReliableProvisionalGetsPrackWhereverTheListHasTheTag) {
    struct {
        const char* require;
        strings events;
    } cases[] = {
        {"Require: 100rel\r\nRSeq: 5\r\n", {"prack far-1 5 1 INVITE"}},
        {"Require: timer,100rel\r\nRSeq: 6\r\n", {"prack far-1 6 1 INVITE"}},
        {"Require: timer, 100rel\r\nRSeq: 7\r\n", {"prack far-1 7 1 INVITE"}},
        {"Require: 100REL\r\nRSeq: 8\r\n", {"prack far-1 8 1 INVITE"}},
        {"Require: timer\r\nRSeq: 9\r\n", {}},
        {"", {}},
    };
    for (auto& c : cases) {
        call_port& port = calling_port();
        sip_message progress = far_response(port, 183, "Session Progress", "1 INVITE", c.require);
        handle_port_response(port, progress);
        EXPECT_EQ(take_sent_requests(), c.events) << c.require;
        // The PRACK answers only the provisional response, and the INVITE goes on waiting for its
        // final one.
        EXPECT_EQ(port.invite_pending, 1);
        drain();
        free_port(port.number);
    }
}

// Credentials survive when the new host equals the old one, ignoring case and port:
// CARRIER.example:5070 still counts as carrier.example. The last row's host merely begins with
// that name, so comparing a prefix would wrongly keep them.
TEST_F(PortResponses, RedirectIsFollowedWithCredentialsOnlyToTheSameHost) {
    struct {
        const char* contact;
        const char* request_uri;
        const char* auth_user;
    } cases[] = {
        {"<sip:carol@carrier.example>", "sip:carol@carrier.example", "acct"},
        {"<sip:carol@CARRIER.example:5070>", "sip:carol@CARRIER.example:5070", "acct"},
        {"<sip:carol@elsewhere.example>", "sip:carol@elsewhere.example", ""},
        {"<sip:carol@elsewhere.example?Route=%3Csip:x.example%3E>", "sip:carol@elsewhere.example",
         ""},
        {"<sip:bob@carrier.example.attacker.example>", "sip:bob@carrier.example.attacker.example",
         ""},
    };
    for (auto& c : cases) {
        call_port& port = calling_port();
        port.accept_redirect = 1;
        port.username = str("acct");
        port.password = str("secret");
        // The digest data stands as after an earlier challenge by carrier.example, so the new
        // INVITE could carry an Authorization header at once.
        port.auth.header_name = str("Authorization");
        port.auth.qop = str("auth");
        port.auth.realm = str("carrier.example");
        port.outbound_proxy = str("sip:edge.example");
        sip_message moved = far_response(port, 302, "Moved Temporarily", "1 INVITE",
                                         std::string("Contact: ") + c.contact + "\r\n");
        handle_port_response(port, moved);
        // The status 299 marks the redirection as dealt with, which is why nothing is reported for
        // it.
        EXPECT_EQ(moved.status, 299);
        EXPECT_EQ(take_reports(), strings()) << c.contact;
        std::vector<sip_message> sent = take_requests();
        ASSERT_EQ(sent.size(), 2u) << c.contact;
        EXPECT_EQ(text_of(sent[0].method), "ACK");
        EXPECT_TRUE(sent[0].invite_branch);
        // The ACK has been checked, and removing it makes sent[0] the new INVITE for the checks
        // that follow.
        sent.erase(sent.begin());
        EXPECT_EQ(text_of(sent[0].method), "INVITE");
        EXPECT_EQ(text_of(uri_print(sent[0].request_uri)), c.request_uri);
        // The route and the outbound proxy belonged to the first target and would send the call
        // past the new one. The Route written inside the fourth Contact must not come through
        // either.
        EXPECT_TRUE(sent[0].route.empty());
        EXPECT_EQ(text_of(sent[0].outbound_proxy), "");
        EXPECT_EQ(text_of(sent[0].auth_user), c.auth_user) << c.contact;
        // An empty auth_user in the table means that the host changed, and then the password, the
        // digest header and the Authorization of the new INVITE must all be gone.
        bool kept = *c.auth_user != 0;
        EXPECT_EQ(str_is_empty(port.password), !kept) << c.contact;
        EXPECT_EQ(str_is_empty(port.auth.header_name), !kept) << c.contact;
        EXPECT_EQ(str_is_empty(sip_message_get_header(sent[0], "Authorization")), !kept);
        EXPECT_EQ(port.invite_pending, 1);
        // The tag far-1 of the 302 must not be kept, because the new INVITE starts outside any
        // dialog.
        EXPECT_TRUE(str_is_empty(sip_address_get_tag(port.to)));
        EXPECT_TRUE(log_has("Redirecting call"));
        free_port(port.number);
    }
}

TEST_F(PortResponses, OtherRequestsAreClearedByAnyResponse) {
    call_port& port = calling_port();
    // The INFO takes the next CSeq, 2, and is held in sent_request, apart from the INVITE in
    // sent_invite. A response to one therefore leaves the other open.
    sip_message info = dialog_request(port, "INFO", "far-1");
    send_dialog_request(port, info);
    sip_message trying = far_response(port, 183, "Wait", "2 INFO");
    handle_port_response(port, trying);
    EXPECT_TRUE(sip_message_is_empty(port.sent_request));
    EXPECT_FALSE(sip_message_is_empty(port.sent_invite));

    // A final response to a request no longer open is logged, not acted on.
    sip_message late = far_response(port, 200, "OK", "3 UPDATE");
    handle_port_response(port, late);
    EXPECT_TRUE(log_has("Port " + std::to_string(port.number) +
                        ": Response does not correspond to open request"));
    // This covers both responses above: neither the one to the INFO nor the late one to the UPDATE
    // is reported.
    EXPECT_EQ(take_reports(), strings());
}

TEST_F(PortResponses, NextNonceIsTakenForTheNextAnswer) {
    call_port& port = calling_port();
    port.auth.header_name = str("Authorization");
    port.auth.nonce = str("old");
    // The new nonce comes in quotes after another parameter. It must replace "old" without its
    // quotes, since the nonce is an input of the digest.
    sip_message ok = far_response(port, 200, "OK", "1 INVITE",
                                  "Authentication-Info: qop=auth, nextnonce=\"fresh\"\r\n");
    handle_port_response(port, ok);
    EXPECT_EQ(text_of(port.auth.nonce), "fresh");
}

TEST_F(PortResponses, FirstRingingTakesTheTrunksFailedAccessCount) {
    srvtrunk& trunk = take_srvtrunk(str("33"));
    trunk.service_access_fail_count = 3;
    call_port& port = calling_port();
    port.trunk_name = str("33");
    sip_message ringing = far_response(port, 180, "Ringing");
    handle_port_response(port, ringing);
    // The trunk's count moves to the port at the first ringing, 3 to the port and 0 left on the
    // trunk, so the same failures are not counted for two calls.
    EXPECT_EQ(port.sfc, 3u);
    EXPECT_EQ(trunk.service_access_fail_count, 0);
    trunk.service_access_fail_count = 2;
    // The count is raised to 2 and the same 180 arrives again, but the port keeps the 3 of the
    // first ringing.
    handle_port_response(port, ringing);
    EXPECT_EQ(port.sfc, 3u);
    // Trunks are looked up by name and outlive the port, so this one is removed before another
    // test can find it.
    erase_srvtrunk(str("33"));
}

// Sees the made-up answer that the timed-out CANCEL leaves for the INVITE.
std::vector<std::string> observed;
void observe(const sip_message& response, bool internal) {
    // The word "internal" appears only if the argument and the message's own flag agree, so a
    // disagreement between the two shows as a missing word.
    observed.push_back(std::to_string(response.status) + " " + text_of(response.cseq_method) +
                       (internal && response.local_response ? " internal" : ""));
}

TEST_F(PortResponses, TimedOutCancelEndsTheInviteWithOneMadeUp408) {
    call_port& port = calling_port();
    // The CANCEL becomes the port's open request while the INVITE is still waiting. Its time-out
    // must close the CANCEL and also end the INVITE, which would otherwise get no final response.
    sip_message cancel = dialog_request(port, "CANCEL");
    send_dialog_request(port, cancel);
    observed.clear();
    response_observer = observe;
    sip_message timeout = far_response(port, 408, "Request Timeout", "1 CANCEL");
    timeout.local_response = true;
    handle_port_response(port, timeout);
    // The observer is reset before the checks so that responses in later tests are not recorded
    // here.
    response_observer = nullptr;
    EXPECT_EQ(observed, strings({"408 INVITE internal"}));
    EXPECT_TRUE(sip_message_is_empty(port.sent_request));
}

// Records each message on its way through the real transactions.
void record_and_send(sip_message& m) {
    // Recording comes before sending because a failed send is handled inside the call and may send
    // a further request. Recorded afterwards, the CANCEL would be listed ahead of its INVITE.
    sent_packets.push_back(m);
    send_pending_packet(m);
}

// Requests through the real transactions with no SIP socket open: every
// request fails at once with an internal 503, inside the call that sends it.
class UnsendableRequests : public PortResponses {
  protected:
    void SetUp() override {
        // The base runs first, so the sender saved next is the one in place after its set-up.
        PortResponses::SetUp();
        saved_sender = packet_sender;
        packet_sender = record_and_send;
        // Emptying the three ports has no effect on the sockets until sip_set_port applies the
        // settings.
        set_setting("ip_sip_udp_port", "");
        set_setting("ip_sip_tcp_port", "");
        set_setting("ip_sip_tls_port", "");
        sip_set_port();
        observed.clear();
        response_observer = observe;
    }
    void TearDown() override {
        // The observer goes first, so that clearing the pending packets cannot add to the record,
        // and the sender is put back before the base cleans up.
        response_observer = nullptr;
        clear_pending_packets();
        packet_sender = saved_sender;
        PortResponses::TearDown();
        // This runs after the base's TearDown so that the sockets follow the settings as the base
        // leaves them.
        sip_set_port();
    }

    void (*saved_sender)(sip_message& m) = nullptr;
};

// The INVITE cannot be sent, nor the CANCEL that follows its 503: the 408
// made up for the INVITE ends the call once, with no further CANCEL.
TEST_F(UnsendableRequests, InviteAndCancelThatCannotBeSentEndThePortOnce) {
    call_port& port = outgoing_port({"<sip:bob@192.0.2.20>"});
    // The number is copied because the port is freed before send_dialog_request returns.
    int number = port.number;
    take_events();
    // The flag must be up before the send, since the 503 is handled while the send is still
    // running.
    port.invite_pending = 1;
    sip_message invite = dialog_request(port, "INVITE");
    send_dialog_request(port, invite);
    EXPECT_EQ(take_sent_requests(), strings({"invite", "cancel"}));
    // The three responses are nested: the INVITE's 503 leads to a CANCEL, the CANCEL's own 503
    // leads to the 408 for the INVITE, and that one ends the call.
    EXPECT_EQ(observed,
              strings({"503 INVITE internal", "503 CANCEL internal", "408 INVITE internal"}));
    EXPECT_TRUE(is_port_free(get_call_port(number)));
    // Only the 408 is reported, not the 503 that began the chain, and the hang-up and the erasing
    // each happen once.
    EXPECT_EQ(take_events(), strings({"DialogResponse 408 INVITE sendrecv [] Request Timeout false",
                                      "DialogHangup ", "erase " + std::to_string(number)}));
    EXPECT_EQ(pending_packets_size(), 0);
}

}  // namespace sip_callport_port_responses_in
}  // namespace
