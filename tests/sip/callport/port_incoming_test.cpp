// A call port's received requests: held for the policy and the state,
// challenged or admitted, then answered or reported by method.
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/log_memory.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_sdp.h"
#include "sip/digest_auth.h"
#include "tests/sip/callport/port_support.h"
#include "tests/support/log_capture.h"

namespace {
namespace sip_callport_port_incoming {

using strings = std::vector<std::string>;

// One PCMU audio stream with no direction attribute, which in SDP means sendrecv. The audio
// section comes last and ends in a line break, so a test can append "a=sendonly\r\n" and have it
// apply to the audio. Keep the audio section last if this text is changed.
const char* const offer =
    "v=0\r\no=alice 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// An incoming call admitted by its trunk, answered 180 and then with the
// code given (0: left ringing).
int ringing_call(int answer = 0) {
    // The "7" is the trunk, and it shows up as trunk=7 in the policy request. Tests that leave it
    // out are the ones that go through the Digest challenge.
    int number = incoming_port(caller_request("INVITE", 1, "", offer), "7");
    admit_by_trunk(number);
    set_state(number, 180, "Ringing");
    if (answer) set_state(number, answer, "Ok");
    // The setup's own events and responses are thrown away here, so a test that starts from this
    // call compares only what its own steps cause.
    take_events();
    take_responses();
    return number;
}

// A call of ours to alice, answered: its state code is still the 100 that
// sent the INVITE out, as the control half leaves it.
int answered_call_of_ours() {
    // This Call-ID is the one the incoming test calls carry too, so the same caller_request
    // messages fit both kinds of call. The two calls therefore must not exist at once, and loops
    // over answered_calls reset the state between rows.
    int number = allocate_call_port(str("call-1@192.0.2.10"), str(port_tag));
    call_port& port = get_call_port(number);
    setup_call_port(port, str("call-1@192.0.2.10"));
    // The roles are the reverse of an incoming call: our side is From, and the peer that will send
    // the re-INVITE is To, with its own tag.
    port.from = sip_address(str("<sip:100@pbx.example>;tag=pbx-1"));
    port.to = sip_address(str("\"Alice\" <sip:alice@192.0.2.10>;tag=alice-1"));
    port.state_code = 100;
    // With the state code left at 100, these three fields are what marks the call as answered: the
    // INVITE went out, the dialog is up and the connect time is set.
    port.invite_sent = 1;
    port.dialog_active = 1;
    port.connect_time = time_ns_now();
    return number;
}

// The answered calls a peer's re-INVITE may come in: the caller's, and
// ours to the peer.
struct answered_call_row {
    const char* name;
    // A plain function pointer, so an entry is either a named function or a lambda without
    // captures. It sets up a fresh call and returns its port number.
    int (*make)();
};
const answered_call_row answered_calls[] = {
    {"answered incoming call",
     [] {
         // The ACK closes the caller's INVITE, leaving received_invite empty. A re-INVITE
         // delivered afterwards then meets an answered call and not one whose first INVITE is
         // still open.
         int number = ringing_call(200);
         deliver(number, caller_request("ACK", 1));
         return number;
     }},
    {"answered call of ours", answered_call_of_ours},
};

TEST(PortHolding, InviteIsHeldForThePolicyAndThenForTheState) {
    port_test_state state;
    int number = incoming_port(caller_request("INVITE", 1, "", offer), "7");
    // Arrival asks for the policy alone. The state is not requested until the policy has admitted
    // the call.
    EXPECT_EQ(take_events(), strings({"GetDialogPolicy " + std::to_string(number) +
                                      " from=\"Alice\" <sip:alice@192.0.2.10> "
                                      "to=<sip:100@pbx.example> uri=sip:100@pbx.example trunk=7"}));
    // The caller gets a 100 at once, while the INVITE itself waits in the port's queue.
    EXPECT_EQ(take_responses(), strings({"100 INVITE"}));

    // A CANCEL meanwhile is held too and gets its own 100.
    deliver(number, caller_request("CANCEL", 1));
    // The policy has already been asked for, so a second held request posts no further event.
    EXPECT_EQ(take_events(), strings());
    EXPECT_EQ(take_responses(), strings({"100 CANCEL"}));
    EXPECT_EQ(get_call_port(number).policy_wait_queue.size(), 2u);

    // Admission moves both held requests from the policy queue to the state queue in one go and
    // asks for the state once, not once per request. No second 100 goes out for either of them.
    admit_by_trunk(number);
    EXPECT_EQ(take_events(), strings({"GetDialogState " + std::to_string(number) +
                                      " sip-id=call-1@192.0.2.10 privacy=false alert="}));
    EXPECT_EQ(take_responses(), strings());
    EXPECT_TRUE(get_call_port(number).policy_wait_queue.empty());
    EXPECT_EQ(get_call_port(number).state_wait_queue.size(), 2u);

    // The state: the INVITE first, then the CANCEL; the 487 ends the call.
    set_state(number, 180, "Ringing");
    // No 180 appears although the state says ringing: the CANCEL held behind the INVITE is worked
    // off in the same pass, so the caller sees only the CANCEL's 200 and then the INVITE's 487.
    // CancelAfterRingingGets200And487 shows the other case, where the 180 is already out.
    EXPECT_EQ(take_responses(), strings({"200 CANCEL", "487 INVITE"}));
    EXPECT_EQ(take_events(), strings({"DialogHangup cancel"}));
    EXPECT_EQ(get_call_port(number).state_code, 487);
    EXPECT_TRUE(get_call_port(number).cleanup_started);
}

// A held request is taken in once: its peer's capabilities on arrival, its
// description once admitted; the answers to the policy and the state go on
// from where it waited. A second reading would take the user agent from the
// request again, and a second taking of the description logs it as double.
TEST(PortHolding, HeldInviteIsTakenInOnce) {
    port_test_state state;
    bool saved_logging = logging_active;
    // The check for a double description reads the log, so media logging has to be on, at a high
    // level, before the INVITE arrives. Otherwise the count below would be zero whatever the port
    // did.
    logging_active = true;
    set_log_level(LOG_MEDIA, str("9"));
    set_log_max_entries(-1);
    restart_log_capture();
    int number =
        incoming_port(caller_request("INVITE", 1, "User-Agent: phone-a\r\n", offer), "7");
    EXPECT_TRUE(str_equals_cstr(get_call_port(number).user_agent, "phone-a"));
    // A marker that differs from the header's "phone-a". If the request were read again after the
    // policy or the state, the header's value would overwrite it and the later comparison would
    // fail.
    get_call_port(number).user_agent = str("taken once");
    admit_by_trunk(number);
    set_state(number, 180, "Ringing");
    set_log_level(LOG_MEDIA, str("0"));
    logging_active = saved_logging;
    EXPECT_TRUE(str_equals_cstr(get_call_port(number).user_agent, "taken once"));
    int doubles = 0;
    for (const log_entry& e : get_log_entries().entries)
        if (str_find(e.message, str("Ignore double SDP")) >= 0) doubles++;
    EXPECT_EQ(doubles, 0);
    // The INVITE with CSeq 1 is now the open one and no longer sits in a queue, so the held
    // request really was processed and not just dropped.
    EXPECT_EQ(get_call_port(number).received_invite.cseq, 1u);
    EXPECT_TRUE(get_call_port(number).state_wait_queue.empty());
}

// The INVITE is the first held request and the INFOs with CSeq 2 to 11 are ten more, so the last
// INFO is the eleventh. It still gets its 100, but the whole queue is emptied, the INVITE
// included. The policy that comes afterwards finds nothing to admit and so asks for no state.
TEST(PortHolding, EleventhRequestBeforeThePolicyDropsThemAll) {
    port_test_state state;
    int number = incoming_port(caller_request("INVITE", 1), "7");
    for (int cseq = 2; cseq <= 11; cseq++)
        deliver(number, caller_request("INFO", cseq));
    EXPECT_TRUE(get_call_port(number).policy_wait_queue.empty());
    EXPECT_EQ(take_responses().back(), "100 INFO");
    take_events();
    admit_by_trunk(number);
    EXPECT_EQ(take_events(), strings());
    EXPECT_TRUE(get_call_port(number).state_wait_queue.empty());
}

// With Found false the INVITE is refused with 403 and the port is given up at once: the erase is
// recorded and the number is free again. Code that runs after such a message must not go on using
// the port.
TEST(PortPolicy, PolicyNotFoundRefusesTheCall) {
    port_test_state state;
    int number = incoming_port(caller_request("INVITE", 1), "7");
    take_events();
    take_responses();
    dispatch_message("<sns:SetDialogPolicy><CallID>" + std::to_string(number) +
                     "</CallID><Found>false</Found></sns:SetDialogPolicy>");
    EXPECT_EQ(take_responses(), strings({"403 INVITE"}));
    EXPECT_EQ(take_events(), strings({"erase " + std::to_string(number)}));
    EXPECT_TRUE(is_port_free(get_call_port(number)));
}

// The same message as in the test before, but for a call that is already ringing. It arrives too
// late to refuse anything: nothing is sent, nothing is reported and the state code stays 180.
TEST(PortPolicy, PolicyNotFoundLeavesAnAdmittedCallAlone) {
    port_test_state state;
    int number = ringing_call();
    dispatch_message("<sns:SetDialogPolicy><CallID>" + std::to_string(number) +
                     "</CallID><Found>false</Found></sns:SetDialogPolicy>");
    EXPECT_EQ(take_responses(), strings());
    EXPECT_EQ(take_events(), strings());
    EXPECT_EQ(get_call_port(number).state_code, 180);
}

// Each attempt is challenged first and then retries the INVITE with its password. A wrong one
// earns another 401 and leaves the state queue empty; the right one gets the 100 of a request that
// now waits for the state.
TEST(PortPolicy, DigestChallengeAdmitsOnlyTheRightPassword) {
    struct attempt {
        const char* password;
        const char* answer;  // the response to the retried INVITE
        bool admitted;
    };
    const attempt attempts[] = {
        {"wrong", "401 INVITE", false},
        {"secret", "100 INVITE", true},
    };
    for (const attempt& a : attempts) {
        SCOPED_TRACE(a.password);
        port_test_state state;
        // No trunk is given here, so the policy's realm, user name and password decide.
        int number = incoming_port(caller_request("INVITE", 1, "", offer));
        take_responses();
        take_events();
        dispatch_message("<sns:SetDialogPolicy><CallID>" + std::to_string(number) +
                         "</CallID><Found>true</Found><Realm>pbx.example</Realm>"
                         "<Username>alice</Username><Password>secret</Password>"
                         "</sns:SetDialogPolicy>");
        ASSERT_EQ(sent_packets.size(), 1u);
        // Copied before the record is emptied below, because the retry has to be computed from
        // this very challenge.
        sip_message challenge = sent_packets.front();
        EXPECT_EQ(challenge.status, 401);
        take_responses();
        EXPECT_EQ(take_events(), strings());

        // The retry carries CSeq 2, one above the challenged INVITE, since a new attempt with
        // credentials is a new request.
        deliver(number, answered_invite(2, challenge, a.password, offer));
        EXPECT_EQ(take_responses(), strings({a.answer}));
        call_port& port = get_call_port(number);
        EXPECT_EQ(port.state_wait_queue.size(), a.admitted ? 1u : 0u);
        if (a.admitted) {
            // The held request remembers that it passed, so the mark travels with it into the
            // state queue.
            EXPECT_TRUE(port.state_wait_queue.front().authenticated);
            EXPECT_EQ(take_events().size(), 1u);
        }
    }
}

// In-dialog requests of a call admitted by Digest: each is challenged only
// when its flag asks for it.
TEST(PortPolicy, ChallengeFlagsOfLaterRequests) {
    // Each flag covers its own method: ChallengeBye leaves INFO alone, and ChallengeOther leaves
    // BYE alone. The last row sets all three flags and still expects nothing for ACK, because SIP
    // has no response to an ACK and so no way to challenge it.
    struct row {
        const char* flags;
        const char* method;
        strings responses;
    };
    const row rows[] = {
        {"", "BYE", {"200 BYE"}},
        {"", "INFO", {"200 INFO"}},
        {"", "CANCEL", {"200 CANCEL"}},
        {"<ChallengeBye>true</ChallengeBye>", "BYE", {"401 BYE"}},
        {"<ChallengeBye>true</ChallengeBye>", "INFO", {"200 INFO"}},
        {"<ChallengeCancel>true</ChallengeCancel>", "CANCEL", {"401 CANCEL"}},
        {"<ChallengeOther>true</ChallengeOther>", "INFO", {"401 INFO"}},
        {"<ChallengeOther>true</ChallengeOther>", "BYE", {"200 BYE"}},
        {"<ChallengeOther>true</ChallengeOther><ChallengeBye>true</ChallengeBye>"
         "<ChallengeCancel>true</ChallengeCancel>",
         "ACK",
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.flags);
        port_test_state state;
        int number = incoming_port(caller_request("INVITE", 1, "", offer));
        dispatch_message("<sns:SetDialogPolicy><CallID>" + std::to_string(number) +
                         "</CallID><Found>true</Found><Realm>pbx.example</Realm>"
                         "<Username>alice</Username><Password>secret</Password>" +
                         std::string(r.flags) + "</sns:SetDialogPolicy>");
        // The last packet is taken, not the first: the record has not been emptied since the
        // INVITE arrived, so its 100 stands before the 401.
        sip_message challenge = sent_packets.back();
        ASSERT_EQ(challenge.status, 401);
        deliver(number, answered_invite(2, challenge, "secret", offer));
        set_state(number, 200, "Ok");
        take_responses();
        take_events();
        // CSeq 2 is the number of the retried INVITE, which a CANCEL or ACK has to repeat. The BYE
        // and INFO rows use it as well and are still answered, so an equal number does not count
        // as old for them.
        deliver(number, caller_request(r.method, 2));
        EXPECT_EQ(take_responses(), r.responses);
    }
}

// The address list is checked even though the policy was found and marks the call as a trunk's: a
// caller outside the list gets 403. Unlike a policy that is not found, this posts no erase event.
TEST(PortPolicy, SourceOutsideTheTrustedAddressesIsForbidden) {
    port_test_state state;
    int number = incoming_port(caller_request("INVITE", 1), "7");
    take_responses();
    take_events();
    dispatch_message("<sns:SetDialogPolicy><CallID>" + std::to_string(number) +
                     "</CallID><Found>true</Found><Trusted>10.0.0.0/8 localhost</Trusted>"
                     "<Trunk>true</Trunk></sns:SetDialogPolicy>");
    EXPECT_EQ(take_responses(), strings({"403 INVITE"}));
    EXPECT_EQ(take_events(), strings());
}

TEST(PortDialog, CancelAfterRingingGets200And487) {
    port_test_state state;
    int number = incoming_port(caller_request("INVITE", 1, "", offer), "7");
    admit_by_trunk(number);
    take_events();
    take_responses();
    set_state(number, 180, "Ringing");
    EXPECT_EQ(take_responses(), strings({"180 INVITE"}));
    // Ringing also settles the codec: the offer's only one, PCMU, is reported as the one to send.
    EXPECT_EQ(take_events(),
              strings({"RtpSendCodec Call-ID=" + std::to_string(number) + " Codec=PCMU/8000"}));

    deliver(number, caller_request("CANCEL", 1));
    EXPECT_EQ(take_responses(), strings({"200 CANCEL", "487 INVITE"}));
    EXPECT_EQ(take_events(), strings({"DialogHangup cancel"}));
    EXPECT_EQ(get_call_port(number).state_code, 487);
}

// The ACK has not come, so the INVITE still counts as open and the CANCEL is accepted. But its 200
// is already out and a 487 is no longer possible, so the call is ended with a BYE of our own.
TEST(PortDialog, CancelAfterTheAnswerSendsBye) {
    port_test_state state;
    int number = ringing_call(200);
    deliver(number, caller_request("CANCEL", 1));
    EXPECT_EQ(take_requests_sent(), strings({"BYE"}));
    EXPECT_EQ(take_responses(), strings({"200 CANCEL"}));
    EXPECT_EQ(take_events(), strings({"DialogHangup cancel"}));
}

// Once the ACK has closed the INVITE, a CANCEL has nothing left to cancel. It gets 481 and the
// call goes on, with no hangup reported.
TEST(PortDialog, CancelWithoutAnOpenInviteGets481) {
    port_test_state state;
    int number = ringing_call(200);
    deliver(number, caller_request("ACK", 1));
    EXPECT_TRUE(sip_message_is_empty(get_call_port(number).received_invite));
    deliver(number, caller_request("CANCEL", 1));
    EXPECT_EQ(take_responses(), strings({"481 CANCEL"}));
    EXPECT_EQ(take_events(), strings());
}

TEST(PortDialog, ByeIsAnsweredAndReported) {
    port_test_state state;
    int number = ringing_call(200);
    deliver(number, caller_request("ACK", 1));
    deliver(number, caller_request("BYE", 2));
    EXPECT_EQ(take_responses(), strings({"200 BYE"}));
    EXPECT_EQ(take_events(), strings({"DialogHangup bye"}));
    EXPECT_EQ(port_text(get_call_port(number).sdr), "AN");
}

// The administrator mail of a BYE after the other leg heard nothing.
TEST(PortDialog, ByeAfterSilenceMailsTheAdministrators) {
    // The mail depends on how long the other leg has been silent. 6300 ms is reported as 6.3 s;
    // 4900 ms is too short to be reported and 300000 ms, five minutes, is too long. The rows fix
    // only that the lower limit lies between 4.9 and 6.3 s and the upper one between 6.3 and 300
    // s.
    struct row {
        int silent_ms;
        bool mail;
        const char* text;
    };
    const row rows[] = {
        {6300, true, "did not receive media for 6.3 s"},
        {4900, false, ""},
        {300000, false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.silent_ms);
        port_test_state state;
        int number = ringing_call(200);
        int other = allocate_call_port(str("other@pbx"), str("t"));
        // The silence is made by moving the other leg's last packet into the past, so the test
        // does not have to wait. The leg is found through this port's send_to, set below.
        get_call_port(other).last_rtp_time = time_ns_now() - time_ns_from_ms(r.silent_ms);
        call_port& port = get_call_port(number);
        port.media_started = 1;
        port.send_to = {other};
        drain();
        deliver(number, caller_request("BYE", 2));
        std::string mail;
        strings events;
        for (const std::string& line : take_events()) {
            // The mail is kept apart because only parts of its text are checked, while the
            // remaining events have to match exactly. Calling rfind from position 0 tests for a
            // prefix.
            if (line.rfind("AdminEmail", 0) == 0)
                mail = line;
            else
                events.push_back(line);
        }
        EXPECT_EQ(!mail.empty(), r.mail);
        if (r.mail) {
            EXPECT_NE(mail.find(r.text), std::string::npos);
            EXPECT_NE(mail.find("email_bye_no_media"), std::string::npos);
        }
        // The hangup is reported exactly once in every row, with or without a mail.
        EXPECT_EQ(events, strings({"DialogHangup bye"}));
    }
}

TEST(PortDialog, InDialogRequestsByMethod) {
    struct row {
        const char* method;
        const char* headers;
        strings responses;
        strings events;
    };
    // REFER has no response here because the control half answers it later; its event ends in the
    // request's CSeq, 2, so that the answer can be matched. A PRACK needs a number, a CSeq and a
    // method in RAck: "one 1 INVITE" fails on the number and "1 1" on the missing method, and both
    // get 400.
    const row rows[] = {
        {"OPTIONS", "", {"200 OPTIONS"}, {}},
        {"NOTIFY", "Event: refer\r\n", {"200 NOTIFY"}, {}},
        {"MESSAGE", "", {"501 MESSAGE"}, {}},
        {"SUBSCRIBE", "Event: dialog\r\n", {"501 SUBSCRIBE"}, {}},
        {"REFER",
         "Refer-To: <sip:200@pbx.example>\r\n",
         {},
         {"DialogRefer <sip:200@pbx.example> 2"}},
        {"INFO", "X-ClientCode: 4711\r\n", {"200 INFO"}, {"CMC 4711"}},
        {"PRACK", "RAck: 1 1 INVITE\r\n", {"200 PRACK"}, {}},
        {"PRACK", "RAck: one 1 INVITE\r\n", {"400 PRACK"}, {}},
        {"PRACK", "RAck: 1 1\r\n", {"400 PRACK"}, {}},
        {"UPDATE", "", {"200 UPDATE"}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.headers);
        port_test_state state;
        int number = ringing_call(200);
        deliver(number, caller_request(r.method, 2, r.headers));
        EXPECT_EQ(take_responses(), r.responses);
        EXPECT_EQ(take_events(), r.events);
    }
}

TEST(PortDialog, InfoRecordIsReportedAndEchoed) {
    port_test_state state;
    int number = ringing_call(200);
    deliver(number, caller_request("INFO", 2, "Record: on\r\n"));
    // The packet is looked at in the record itself, since take_responses yields only a code and a
    // method and the echoed header would be lost.
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(port_text(sip_message_get_header(sent_packets.front(), "Record")), "on");
    EXPECT_EQ(take_events(), strings({"DialogRec on"}));
}

TEST(PortDialog, InfoDtmfSignals) {
    struct row {
        const char* body;
        strings events;
    };
    // Digits, * and # are both reported and relayed, while B is relayed only. Blanks around the
    // value are dropped, so "Signal= # " gives #. A blank before the equals sign is not accepted:
    // "Signal =5" yields no key, though the INFO still gets its 200.
    const row rows[] = {
        {"Signal=*\r\nDuration=160\r\n", {"DialogDTMF *", "relay *"}},
        {"Signal=5\r\n", {"DialogDTMF 5", "relay 5"}},
        {"Signal=B\r\n", {"relay B"}},
        {"Signal= # \r\n", {"DialogDTMF #", "relay #"}},
        {"Signal =5\r\n", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        port_test_state state;
        int number = ringing_call(200);
        // The call it sends into takes keys by INFO.
        int other = allocate_call_port(str("other@pbx"), str("t"));
        call_port& target = get_call_port(other);
        target.call_id = str("other@pbx");
        target.allows_telephone_event = 1;
        // The route set under the empty tag gives the relayed INFO somewhere to go.
        target.route_sets[str()].hops.emplace_back(str("<sip:bob@192.0.2.20>"));
        get_call_port(number).send_to = {other};
        sip_message info = caller_request("INFO", 2);
        // Mixed case and a trailing parameter, so the type has to be recognised without regard to
        // either.
        info.content_type = str("Application/DTMF-Relay; x=1");
        info.bodies = {str(r.body)};
        deliver(number, info);
        EXPECT_EQ(take_responses(), strings({"200 INFO"}));
        strings events = take_events();
        // The relayed INFOs are requests, which take_responses leaves in the record. Their body
        // reads like "Signal= 5\r\nDuration= 160", so the field after the first blank is
        // "5\r\nDuration=" and its first character is the key.
        for (sip_message& m : sent_packets)
            if (m.request && str_equals_cstr(m.method, "INFO"))
                events.push_back("relay " +
                                 port_text(str_field(m.bodies.front(), 1, ' ')).substr(0, 1));
        sent_packets.clear();
        EXPECT_EQ(events, r.events);
    }
}

// A leg whose media offers telephone-event sends its keys there, so its
// INFO keys are not sent on again; a browser offers it too but keys by
// INFO only, and its keys go on to the far end.
TEST(PortDialog, InfoDtmfFromABrowserLegGoesOn) {
    struct row {
        bool telephone_event, webrtc;
        strings relayed;
    };
    // Only the second row, a phone with telephone-event, keeps its keys from being relayed. The
    // relayed body has the blanks of the original but not its final line break.
    const row rows[] = {
        {false, false, {"Signal= 5\r\nDuration= 160"}},
        {true, false, {}},
        {true, true, {"Signal= 5\r\nDuration= 160"}},
        {false, true, {"Signal= 5\r\nDuration= 160"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.telephone_event ? "telephone-event" : "audio only") +
                     (r.webrtc ? ", browser" : ", phone"));
        port_test_state state;
        int number = ringing_call(200);
        call_port& port = get_call_port(number);
        port.webrtc = r.webrtc;
        // Binding payload type 101 is what makes this leg count as offering telephone-event. The
        // target's allows_telephone_event is a separate matter and is set in every row.
        if (r.telephone_event) call_port_hooks.bind_payload_type(*port.payload_types.get(), 101, 101);
        int other = allocate_call_port(str("other@pbx"), str("t"));
        call_port& target = get_call_port(other);
        target.call_id = str("other@pbx");
        target.allows_telephone_event = 1;
        target.route_sets[str()].hops.emplace_back(str("<sip:bob@192.0.2.20>"));
        port.send_to = {other};
        sip_message info = caller_request("INFO", 2);
        info.content_type = str("application/dtmf-relay");
        info.bodies = {str("Signal= 5\r\nDuration= 160\r\n")};
        deliver(number, info);
        EXPECT_EQ(take_responses(), strings({"200 INFO"}));
        strings relayed;
        for (sip_message& m : sent_packets)
            if (m.request && str_equals_cstr(m.method, "INFO")) {
                EXPECT_EQ(port_text(m.content_type), "application/dtmf-relay");
                relayed.push_back(port_text(m.bodies.front()));
            }
        sent_packets.clear();
        EXPECT_EQ(relayed, r.relayed);
    }
}

TEST(PortDialog, ReferWaitsForTheControlHalfsAnswer) {
    port_test_state state;
    int number = ringing_call(200);
    // "r" is the compact form of Refer-To.
    deliver(number, caller_request("REFER", 3, "r: <sip:200@pbx.example>\r\n"));
    EXPECT_EQ(take_responses(), strings());
    // The answer names the CSeq it belongs to. The pending REFER has 3, so an answer for 2 is
    // dropped and the REFER stays open for the right one.
    respond_to_refer(get_call_port(number), 202, 2, str("Accepted"));
    EXPECT_EQ(take_responses(), strings());  // another CSeq
    respond_to_refer(get_call_port(number), 202, 3, str("Accepted"));
    EXPECT_EQ(take_responses(), strings({"202 REFER"}));
}

TEST(PortDialog, OldOrRepeatedCSeqIsIgnored) {
    port_test_state state;
    int number = ringing_call(200);
    // REFER raises the last seen CSeq to 5 without being answered itself, so the list of responses
    // stays empty unless one of the next requests is wrongly handled. OPTIONS 4 is below that
    // mark, INVITE 1 repeats the one that opened the call, and ACK 7 fits no INVITE received.
    deliver(number, caller_request("REFER", 5, "r: <sip:200@pbx.example>\r\n"));
    take_events();
    deliver(number, caller_request("OPTIONS", 4));
    deliver(number, caller_request("INVITE", 1, "", offer));
    deliver(number, caller_request("ACK", 7));
    EXPECT_EQ(take_responses(), strings());
    EXPECT_EQ(take_events(), strings());
}

TEST(PortDialog, OwnRequestComingBackIsALoop) {
    port_test_state state;
    int number = ringing_call(200);
    sip_message own = caller_request("INFO", 9);
    // The port compares an arriving request with the last one it sent. Getting that same request
    // back means it went round in a circle, hence 482 and not the usual 200 for an INFO.
    get_call_port(number).sent_request = own;
    deliver(number, own);
    EXPECT_EQ(take_responses(), strings({"482 INFO"}));
}

// The hold reports among the events since the last call.
strings take_holds() {
    // Taking the events empties the record, so whatever is not a hold report is lost here. Check
    // other events before calling this.
    strings out;
    for (const std::string& line : take_events())
        if (line.rfind("DialogHold", 0) == 0) out.push_back(line);
    return out;
}

// A re-INVITE that holds or resumes is answered and reported, in the
// caller's call and in ours.
TEST(PortDialog, ReinviteAnsweredLocallyReportsHold) {
    port_test_state state;
    for (const answered_call_row& row : answered_calls) {
        int number = row.make();
        call_port& port = get_call_port(number);
        take_responses();
        // The added line falls into the audio section, so it is the stream's direction that
        // changes.
        std::string held = std::string(offer) + "a=sendonly\r\n";
        deliver(number, caller_request("INVITE", 3, "", held));
        EXPECT_EQ(take_holds(), strings({"DialogHold sendonly"})) << row.name;
        EXPECT_EQ(take_responses(), strings({"200 INVITE"})) << row.name;
        EXPECT_TRUE(port.held_by_peer) << row.name;
        // Closes the first re-INVITE, so that the next one does not arrive while it is still open.
        deliver(number, caller_request("ACK", 3));
        deliver(number, caller_request("INVITE", 4, "", offer));
        // The plain offer names no direction, which means sendrecv, so leaving the attribute out
        // is enough to resume.
        EXPECT_EQ(take_holds(), strings({"DialogHold sendrecv"})) << row.name;
        EXPECT_EQ(take_responses(), strings({"200 INVITE"})) << row.name;
        EXPECT_FALSE(port.held_by_peer) << row.name;
        // Ends this row's call before the next is made, as both use the same Call-ID.
        state.reset();
    }
}

// A description the offer/answer code cannot read refuses the INVITE or
// UPDATE with 488 and leaves the dialog as it was; an ACK is not answered.
TEST(PortDialog, MalformedDescriptionIsRefused) {
    port_test_state state;
    int number = ringing_call(200);
    deliver(number, caller_request("ACK", 1));
    call_port& port = get_call_port(number);
    // The printed form is the baseline for comparison: a refused description must not have
    // replaced any part of the peer's last good one.
    std::string before = port_text(sdp_print(port.remote_sdp, false));
    // The parser refuses such bodies too; the port must not rely on it.
    sip_message broken = caller_request("INVITE", 2, "", offer);
    // An empty user in the origin line is enough to make the description malformed.
    broken.sdps.front().origin_user = str();
    ASSERT_FALSE(sdp_well_formed(broken.sdps.front()));
    struct row {
        const char* method;
        int cseq;
        strings responses;
    };
    // The ACK repeats the INVITE's CSeq 2, as SIP requires, although UPDATE 3 came in between.
    const row rows[] = {
        {"INVITE", 2, {"488 INVITE"}}, {"UPDATE", 3, {"488 UPDATE"}}, {"ACK", 2, {}}};
    for (const row& r : rows) {
        sip_message request = caller_request(r.method, r.cseq, "", offer);
        // The request is built from a readable offer and its description swapped afterwards, so
        // the broken one reaches the port without passing through the parser.
        request.sdps.front() = broken.sdps.front();
        deliver(number, request);
        EXPECT_EQ(take_responses(), r.responses) << r.method;
        EXPECT_EQ(take_events(), strings()) << r.method;
        // A refused INVITE must not stay open, or the later re-INVITE would run into it.
        EXPECT_TRUE(sip_message_is_empty(port.received_invite)) << r.method;
        EXPECT_EQ(port_text(sdp_print(port.remote_sdp, false)), before) << r.method;
        EXPECT_TRUE(port.dialog_active);
    }
    // The dialog goes on: a readable re-INVITE is taken.
    std::string held = std::string(offer) + "a=sendonly\r\n";
    deliver(number, caller_request("INVITE", 4, "", held));
    EXPECT_EQ(take_holds(), strings({"DialogHold sendonly"}));
    EXPECT_TRUE(port.held_by_peer);
}

// A re-INVITE offering T.38 is answered once, with the description the fax
// side built while taking the offer, not with audio; in the caller's call
// and in ours.
TEST(PortDialog, T38OfferIsAnsweredWithTheFaxSidesDescription) {
    port_test_state state;
    // Static, so that the lambdas below can use it without a capture. It is set again on the next
    // line because a static's initialiser runs only once, even if the test is repeated in one
    // process.
    static bool fax = false;
    fax = false;
    // The fax side takes the offer and answers it at once.
    call_port_hooks.accept_t38_offer = [](call_port& port, const sdp& t38_offer) {
        fax = true;
        // The answer is the offered medium with another port, 7000 for 4002, so the packet shows
        // whose description was sent. Replacing the whole media list also removes any audio from
        // the local description.
        sdp_media answer = t38_offer.media.front();
        answer.port = str("7000");
        port.local_sdp.media.assign(1, answer);
        // The INVITE is not open yet: this answer cannot go out.
        send_invite_response(port, 200, str("Ok"), &port.local_sdp, false);
        return true;
    };
    // Reports the fax as running from the moment the offer was taken, so the port can tell during
    // the same request.
    call_port_hooks.fax_running = [](call_port&) { return fax; };
    std::string t38 =
        "v=0\r\no=alice 1 2 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=image 4002 udptl t38\r\na=T38FaxVersion:0\r\n";
    for (const answered_call_row& row : answered_calls) {
        // Without this the second call would start with the first one's fax still reported as
        // running.
        fax = false;
        int number = row.make();
        take_responses();
        sent_packets.clear();
        deliver(number, caller_request("INVITE", 2, "", t38));
        // Exactly one packet: the answer tried from inside the hook sent nothing, and the port
        // sent the description once.
        ASSERT_EQ(sent_packets.size(), 1u) << row.name;
        EXPECT_EQ(sent_packets.front().status, 200) << row.name;
        ASSERT_EQ(sent_packets.front().sdps.size(), 1u) << row.name;
        std::string answer = port_text(sdp_print(sent_packets.front().sdps.front(), false));
        EXPECT_NE(answer.find("m=image 7000 udptl t38\r\na=T38FaxVersion:0"), std::string::npos)
            << row.name << "\n"
            << answer;
        EXPECT_EQ(answer.find("m=audio"), std::string::npos) << row.name << "\n" << answer;
        take_responses();
        state.reset();
    }
}

TEST(PortState, CodeChanges) {
    struct row {
        std::vector<int> codes;
        int final_code;
        bool completed_elsewhere;
        strings responses;
    };
    // A code of 1000 or more carries a flag: 1180 is 180 with completed_elsewhere set. Once a
    // final code is reached it stays, so 180 after 200 and 200 after 486 change nothing. Setting
    // the same code twice sends one response, while 183 after 180 sends a second.
    const row rows[] = {
        {{1180}, 180, true, {"180 INVITE"}},
        {{180, 183}, 183, false, {"180 INVITE", "183 INVITE"}},
        // The INVITE is answered, then the change is; the 200 goes once.
        {{200, 180}, 200, false, {"200 INVITE"}},
        {{486, 200}, 486, false, {"486 INVITE"}},
        {{180, 180}, 180, false, {"180 INVITE"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.codes.front());
        port_test_state state;
        int number = incoming_port(caller_request("INVITE", 1, "", offer), "7");
        admit_by_trunk(number);
        take_events();
        take_responses();
        for (int code : r.codes)
            set_state(number, code, "Text");
        call_port& port = get_call_port(number);
        EXPECT_EQ(port.state_code, r.final_code);
        EXPECT_EQ(bool(port.completed_elsewhere), r.completed_elsewhere);
        EXPECT_EQ(take_responses(), r.responses);
    }
}

TEST(PortState, EmptyCodecListEndsTheCallWith415) {
    port_test_state state;
    // No codec the port could send.
    call_port_hooks.default_codec_preference = [](std::vector<int>& out) { out.clear(); };
    // Both sources of codecs are closed: the default list above is empty and every lookup by name
    // returns -1. With only one of them closed the port might still find a codec.
    call_port_hooks.codec_by_name = [](const str&) { return -1; };
    int number = incoming_port(caller_request("INVITE", 1, "", offer), "7");
    admit_by_trunk(number);
    take_events();
    take_responses();
    set_state(number, 180, "Ringing");
    // The requested 180 is not kept. Answering the INVITE finds no codec, so 415 becomes the final
    // code and cleanup begins, and the caller never sees a ringing response.
    EXPECT_EQ(get_call_port(number).state_code, 415);
    EXPECT_EQ(take_responses(), strings({"415 INVITE"}));
    EXPECT_TRUE(get_call_port(number).cleanup_started);
}

TEST(PortRequestTests, PrivacyAndAutoAnswer) {
    struct row {
        const char* headers;
        bool privacy;
        bool auto_answer;
    };
    // "id" counts before the first semicolon, also as the second word there, but not after it.
    // Auto-answer by Alert-Info or Call-Info needs a delay of exactly 0: 2 and 5 are refused, and
    // "x" is not read as 0. The parameter may stand in a later entry of the header and in any
    // case.
    const row rows[] = {
        {"Privacy: id\r\n", true, false},
        {"Privacy: user;id\r\n", false, false},
        {"Privacy: header id;critical\r\n", true, false},
        {"Alert-Info: <http://x>;info=Alert-Autoanswer;delay=0\r\n", false, true},
        {"Alert-Info: <http://x>;info=alert-autoanswer;delay=2\r\n", false, false},
        {"Alert-Info: <http://x>;info=ring, <http://y>;Answer-After=0\r\n", false, true},
        {"Call-Info: <sip:a>;answer-after=0\r\n", false, true},
        {"Call-Info: <sip:a>;answer-after=5\r\n", false, false},
        {"Call-Info: <sip:a>;answer-after=x\r\n", false, false},
        {"Answer-Mode: Auto;require\r\n", false, true},
        {"Answer-Mode: Manual\r\n", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.headers);
        sip_message m = caller_request("INVITE", 1, r.headers);
        EXPECT_EQ(privacy_requested(m), r.privacy);
        EXPECT_EQ(auto_answer_requested(m), r.auto_answer);
    }
}

TEST(PortRequestTests, StateRequestCarriesPrivacyAndAutoAnswer) {
    port_test_state state;
    int number = incoming_port(
        caller_request("INVITE", 1, "Privacy: id\r\nAnswer-Mode: auto\r\n", offer), "7");
    take_events();
    admit_by_trunk(number);
    // Both wishes reach the control half in this one request. Without them, as in the first
    // holding test, privacy reads false but alert is left empty.
    EXPECT_EQ(take_events(), strings({"GetDialogState " + std::to_string(number) +
                                      " sip-id=call-1@192.0.2.10 privacy=true alert=true"}));
}

TEST(PortRequestTests, SdpTemplate) {
    sdp s(
        str("v=0\r\no=a 1 2 IN IP4 192.0.2.10\r\ns={x-pre-adrs}\r\nc=IN IP4 192.0.2.10\r\n"
            "t=0 0\r\n"
            "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 192.0.2.11\r\n"
            "m=video 5000 RTP/AVP 96\r\nc=IN IP4 192.0.2.12\r\n"));
    make_sdp_template(s);
    EXPECT_EQ(port_text(s.origin_address), "{x-pre-adrs}");
    EXPECT_EQ(port_text(s.connection_address), "{x-pre-adrs}");
    // Only the audio port becomes a placeholder; the video stream keeps its 5000. The connection
    // lines of both streams are replaced all the same.
    EXPECT_EQ(port_text(s.media[0].port), "{x-pre-lport}");
    EXPECT_EQ(port_text(s.media[1].port), "5000");
    // The far end's own placeholders are never filled with our address.
    EXPECT_EQ(port_text(s.session_name), "[x-pre-adrs}");
    for (const sdp_media& m : s.media)
        EXPECT_EQ(port_text(m.lines.front()), "c=IN {x-pre-ipv} {x-pre-adrs}");
}

}  // namespace sip_callport_port_incoming
}  // namespace
