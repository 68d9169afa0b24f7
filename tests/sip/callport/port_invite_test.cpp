// A call port's own requests: the INVITE with our offer and ring tone, the
// caller-ID update, the small requests of the dialog, the re-INVITE the
// control half asks for, and the route sets they travel by.
#include <gtest/gtest.h>

#include "sip/registrar/registrar_dialog.h"
#include "sip/trunk/srvtrunk.h"
#include "tests/sip/callport/response_support.h"

namespace {
namespace sip_callport_port_invite {

using strings = std::vector<std::string>;

// An outgoing call that StartDialog set up; its INVITE is taken off.
int calling_port(const std::string& children = "") {
    // The extra children are spliced in just before the closing tag, so a test can add Trunk,
    // Diversion or Picture elements to the same call. The Call-ID is fixed, which is why a test
    // that calls this twice has to free the first port in between.
    dispatch_message(
        "<sns:StartDialog><CallID>out-1@pbx.example</CallID>"
        "<URI>&lt;sip:200@192.0.2.20&gt;</URI>"
        "<From>\"Desk\" &lt;sip:100@pbx.example&gt;</From><To>&lt;sip:200@pbx.example&gt;</To>" +
        children + "</sns:StartDialog>");
    int number = first_port_of_call_id(str("out-1@pbx.example"));
    // Only the events are drained here. The INVITE stays among the sent messages, so a test either
    // reads it with only_request or drops it with take_sent before it sends anything further.
    take_events();
    return number;
}

// Drains everything sent so far and expects exactly one request of the given method. The checks
// are EXPECT because gtest's ASSERT macros need a void function; on a wrong count an empty message
// is returned, so sent[0] is never read out of range and the caller's own checks fail as well.
sip_message only_request(const char* method) {
    std::vector<sip_message> sent = take_sent();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return sip_message();
    EXPECT_TRUE(sent[0].request);
    EXPECT_EQ(port_text(sent[0].method), method);
    return sent[0];
}

// Runs the same StartDialog three times and varies only the trunk. Without a trunk the Diversion
// goes out, on a trunk it is dropped, and AcceptRedirect set to true brings it back.
TEST(PortInvite, OfferCapabilitiesAndCallerTexts) {
    response_test_state state;
    setting_override ring("max_ring_duration", "60");
    struct {
        const char* children;
        bool diversion;
    } cases[] = {
        {"", true},
        {"<Trunk>5</Trunk>", false},
        {"<Trunk>5</Trunk><AcceptRedirect>true</AcceptRedirect>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        int number = calling_port(std::string(c.children) +
                                  "<Diversion>&lt;sip:300@pbx.example&gt;;reason=no-answer"
                                  "</Diversion><Picture>http://pbx.example/p.png</Picture>");
        // A negative number would mean that no port was found, and get_call_port must not be asked
        // for it.
        ASSERT_GE(number, 0);
        call_port& port = get_call_port(number);
        sip_message invite = only_request("INVITE");
        EXPECT_EQ(port_text(invite.call_id), "out-1@pbx.example");
        // A match at position 0 checks the start only, because the printed From may go on after
        // the closing bracket, for instance with our tag.
        EXPECT_EQ(port_text(sip_address_print(invite.from)).find("\"Desk\" <sip:100@pbx.example>"),
                  0u);
        EXPECT_EQ(port_text(invite.content_type), "application/sdp");
        EXPECT_EQ(invite.sdps.size(), 1u);
        // The full list is compared in order, so an extra, missing or moved header fails the test.
        // Diversion belongs between User-Agent and Call-Info, and Call-Info is expected every time
        // because each case carries a Picture.
        strings names = {"Supported", "Allow-Events", "Allow", "Accept", "User-Agent"};
        if (c.diversion) names.push_back("Diversion");
        names.push_back("Call-Info");
        EXPECT_EQ(header_names(invite), names);
        // The re-INVITE table further down uses the same value, 3, for a leg whose offer is out
        // and not yet answered.
        EXPECT_EQ(port.sdp_state, 3u);
        EXPECT_EQ(port.invite_pending, 1);
        EXPECT_EQ(port.invite_sent, 1);
        EXPECT_EQ(port.invite_timeout, 0u);
        EXPECT_TRUE(timeout_is_armed(port.ring_timer));

        // A later INVITE of the dialog leaves the ring timer alone.
        clear(port.ring_timer);
        // The timer had to be cleared first: still armed from the first INVITE, it would fail the
        // check below whatever this call did.
        send_invite(port);
        only_request("INVITE");
        EXPECT_FALSE(timeout_is_armed(port.ring_timer));
        // The next pass starts a call with the same Call-ID and looks its port up by that ID, so
        // this port must be gone by then.
        free_port(number);
        cseq_store.clear();
    }
}

// Puts line breaks and address placeholders into the port's texts and looks at the INVITE as it
// goes on the wire. The fields are set on the port directly, after StartDialog, so what is tested
// is the building of the message and not the parsing of the command.
TEST(PortInvite, HostileTextsStayInTheirHeaders) {
    response_test_state state;
    int number = calling_port();
    // Drops the INVITE that StartDialog caused; otherwise only_request would count two below.
    take_sent();
    call_port& port = get_call_port(number);
    port.call_id = str("out-1@pbx.example\r\nX-Injected: 1");
    sip_address_set_display(port.from, str("{x-pre-adr}\r\nX-Injected: 2"));
    port.in_reply_to = str("other@pbx\r\nX-Injected: 3");
    port.diversion = str("<sip:{x-pre-adr}@pbx.example>");
    send_invite(port);
    sip_message invite = only_request("INVITE");
    std::string wire = wire_text(invite);
    // The search includes the line feed on purpose. The words X-Injected may survive inside a
    // value, as they do in the From below, but must not begin a header line of their own.
    EXPECT_EQ(wire.find("\nX-Injected"), std::string::npos) << wire;
    // The display name goes out as written, never filled with our address.
    EXPECT_NE(wire.find("From: \"{x-pre-adr}X-Injected: 2\""), std::string::npos) << wire;
    // The opening brace comes out as a square bracket, so the text no longer reads as a
    // placeholder to be filled with our address.
    EXPECT_EQ(header_of(invite, "Diversion"), "<sip:[x-pre-adr}@pbx.example>");
    // A value with a line break is handled differently here than in the display name: the name is
    // sent with the break taken out, while In-Reply-To is expected to read back empty.
    EXPECT_EQ(header_of(invite, "In-Reply-To"), "");
}

// Checks how a tone name and a user agent select a header. Patterns match without regard to case
// ("polycom" finds "PolyCom-VVX/5"), and the empty pattern catches whatever the earlier ones left,
// such as Grandstream. The number in the entry picks the header: 0 Alert-Info, 1 Call-Info, 2
// Answer-Mode.
TEST(PortInvite, RingToneHeaderByUserAgent) {
    response_test_state state;
    test_ringtones = {
        {"internal",
         {{str("^snom"), 0, str("<http://{domain}/ring.wav>")},
          {str("polycom"), 1, str("<{from-uri}>;info=alert-internal")},
          {str(""), 2, str("Auto")}}},
        {"silent", {{str("yealink"), 0, str("")}}},
    };
    struct {
        const char* tone;
        const char* user_agent;
        const char* header;  // "" none
        const char* value;
        bool logged;
    } cases[] = {
        {"internal", "Snom320/8.7", "Alert-Info", "<http://pbx.example/ring.wav>", false},
        {"internal", "PolyCom-VVX/5", "Call-Info", "<sip:100@pbx.example>;info=alert-internal",
         false},
        {"internal", "Grandstream", "Answer-Mode", "Auto", false},
        {"silent", "Yealink T46", "", "", false},  // an empty template adds nothing
        {"silent", "Grandstream", "", "", true},   // no entry matches
        {"unknown", "Snom320", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tone) + " " + c.user_agent);
        // Starts the log afresh, so that a "could not find" line from an earlier case cannot
        // satisfy this one.
        restart_log_capture();
        // No port is needed, as the header is built from the message alone. From supplies
        // {from-uri}, and the domain is expected in lower case although To spells it PBX.Example.
        sip_message invite(str("INVITE"), sip_address(str("<sip:100@pbx.example>")),
                           sip_address(str("<sip:200@PBX.Example>")), str("c@x"), str());
        add_ringtone_header(invite, str(c.tone), str(c.user_agent));
        if (*c.header) {
            EXPECT_EQ(header_names(invite), strings({c.header}));
            EXPECT_EQ(header_of(invite, c.header), c.value);
        } else {
            EXPECT_TRUE(invite.headers.empty());
        }
        // An unknown tone and a known tone without a matching pattern log the same line. A
        // matching entry with an empty template counts as found, so it stays silent.
        EXPECT_EQ(logged(std::string("Could not find ringtone in ringtones.xml ") + c.tone),
                  c.logged);
    }
}

TEST(PortCallerId, InfoUnlessTheTrunkTakesNone) {
    response_test_state state;
    // Three trunk states are set up: 21 allows the update, 22 exists without the setting, and 23
    // is never created. Only the known trunk without the setting holds the INFO back; an unknown
    // one is treated like no trunk.
    take_srvtrunk(str("21")).cid_update = str("true");
    take_srvtrunk(str("22"));
    struct {
        const char* trunk;
        const char* caller_id;
        bool sent;
    } cases[] = {
        {"", "\"Bob\" <sip:300@pbx.example>", true},
        {"21", "\"Bob\" <sip:300@pbx.example>", true},
        {"22", "\"Bob\" <sip:300@pbx.example>", false},  // no CidUpdate on this trunk
        {"23", "\"Bob\" <sip:300@pbx.example>", true},   // a trunk not known here
        {"", "\"Bob\"\r\nX-Injected: 1 <sip:300@pbx.example>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller_id);
        int number = called_port("", c.trunk);
        call_port& port = get_call_port(number);
        // The 180 gives the caller our tag, which opens the dialog for our requests. Without it
        // the identity would wait for a response, as the next test shows.
        send_invite_response(port, 180, str("Ringing"));
        take_sent();
        send_cid(port, str(c.caller_id));
        std::vector<sip_message> sent = take_sent();
        // ASSERT rather than EXPECT, since sent[0] is read next.
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            // Inside the caller's dialog: To is the caller's From, tag and all.
            EXPECT_EQ(port_text(sent[0].method), "INFO");
            EXPECT_EQ(port_text(sip_address_print(sent[0].to)),
                      std::string("\"Alice\" <sip:alice@192.0.2.10>;tag=") + caller_tag);
            // The port was called, so the roles turn round for its own request: our tag stands in
            // From and the caller's in To.
            EXPECT_EQ(port_text(sip_address_get_tag(sent[0].from)), port_tag);
            EXPECT_EQ(header_of(sent[0], "P-Asserted-Identity"), c.caller_id);
            EXPECT_EQ(port_text(port.pai), c.caller_id);
        } else {
            // The port must not keep an identity it did not send, whether the trunk or a line
            // break in the text held it back.
            EXPECT_TRUE(str_is_empty(port.pai));
        }
        free_port(number);
    }
    // The trunks live in a store outside this test, so they are removed by hand to keep later
    // tests from finding them.
    erase_srvtrunk(str("21"));
    erase_srvtrunk(str("22"));
}

// Before a 1xx with our tag or the 2xx, the caller could place no request
// of ours in its dialog: the identity waits for the next provisional or
// final response, with Remote-Party-ID beside it when the caller used one.
TEST(PortCallerId, EarlyIdentityRidesOnTheResponses) {
    // Each case sends at most one response, then the identity, then 180 and 200. A 100 Trying
    // counts as nothing sent, because it does not give the caller our tag; a 183 does, and the
    // INFO goes at once.
    response_test_state state;
    struct {
        const char* name;
        const char* invite_headers;
        int first;  // the response sent before the update, 0 none, 100 Trying
        bool info;
        const char* rpi;
    } cases[] = {
        {"nothing sent yet", "", 0, false, ""},
        {"after 100 Trying", "", 100, false, ""},
        {"caller used Remote-Party-ID", "Remote-Party-ID: <sip:alice@192.0.2.10>;party=calling\r\n",
         100, false, "\"Bob\" <sip:300@pbx.example>;party=called"},
        {"after 183", "", 183, true, ""},
    };
    const char* bob = "\"Bob\" <sip:300@pbx.example>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart_log_capture();
        int number = called_port(c.invite_headers);
        call_port& port = get_call_port(number);
        if (c.first)
            send_invite_response(port, c.first, str(c.first == 100 ? "Trying" : "Session Progress"));
        // Drops the first response, so that only what send_cid itself sends is counted.
        take_sent();
        send_cid(port, str(bob));
        std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), c.info ? 1u : 0u);
        if (!c.info) {
            // Nor does any other request of ours go yet.
            send_info_dtmf(port, 5);
            EXPECT_TRUE(take_sent().empty());
            EXPECT_TRUE(logged("Port " + std::to_string(number) +
                               ": INFO before the dialog is set up, not sent"));
        }
        // Both responses must carry the identity, so the first one does not use it up. That holds
        // even after the 183, where an INFO has already delivered it. Where the caller used
        // Remote-Party-ID, ours names the called side: party=calling came in, party=called goes
        // out.
        for (int code : {180, 200}) {
            send_invite_response(port, code, str(code == 180 ? "Ringing" : "OK"));
            sent = take_sent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(header_of(sent[0], "P-Asserted-Identity"), bob) << code;
            EXPECT_EQ(header_of(sent[0], "Remote-Party-ID"), c.rpi) << code;
        }
        free_port(number);
    }
}

// Sends each small request on one and the same port and compares method, content type, body and
// headers. The port is shared, so the order of the table matters: the PRACK stands last and leaves
// its tag behind for the check after the loop.
TEST(PortDialogRequests, MethodsBodiesAndHeaders) {
    response_test_state state;
    int number = called_port();
    call_port& port = get_call_port(number);
    port.tag_sent = 1;  // a 1xx has told the caller our tag
    // This key has to reappear as the connection of the ACK below.
    port.socket_key = str("udp-1");
    // The route sets the far end's answers would have taught.
    for (const char* tag : {"t-9", "t-10", "t-11"})
        port.route_sets[str(tag)] = port.route_sets[str(caller_tag)];
    // The lambdas capture nothing and so convert to plain function pointers. For DTMF the number
    // may be an event or a character: event 11 gives "#", the character '7' (55) gives "7", and 16
    // gives "F".
    struct {
        const char* name;
        void (*send)(call_port&);
        const char* method;
        const char* content_type;
        const char* body;
        strings headers;  // "name: value"
    } cases[] = {
        {"DTMF event 11", [](call_port& p) { send_info_dtmf(p, 11); }, "INFO",
         "application/dtmf-relay", "Signal= #\r\nDuration= 160", {}},
        {"DTMF character 7", [](call_port& p) { send_info_dtmf(p, '7'); }, "INFO",
         "application/dtmf-relay", "Signal= 7\r\nDuration= 160", {}},
        {"DTMF event 16", [](call_port& p) { send_info_dtmf(p, 16); }, "INFO",
         "application/dtmf-relay", "Signal= F\r\nDuration= 160", {}},
        {"advice of charge", [](call_port& p) { send_info_aoc(p, str("<aoc/>")); }, "INFO",
         "application/vnd.etsi.aoc+xml", "<aoc/>", {}},
        {"text", [](call_port& p) { send_info_text(p, str("hello")); }, "INFO", "text/plain",
         "hello", {}},
        {"talk", [](call_port& p) { send_notify_talk(p, str("talk")); }, "NOTIFY", "", "",
         {"Event: talk"}},
        {"dialog state",
         [](call_port& p) {
             send_notify_dialog(p, str("dialog"), str("application/dialog-info+xml"), str("<d/>"),
                                str());
         },
         "NOTIFY", "application/dialog-info+xml", "<d/>",
         {"Subscription-State: terminated;reason=noresource", "Event: dialog"}},
        {"prack", [](call_port& p) { send_prack(p, str("t-9"), str("5 1 INVITE")); }, "PRACK", "",
         "", {"RAck: 5 1 INVITE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send(port);
        sip_message m = only_request(c.method);
        EXPECT_EQ(port_text(m.content_type), c.content_type);
        // A request without a body has an empty list, which must not be indexed; it is compared as
        // an empty text.
        EXPECT_EQ(m.bodies.empty() ? std::string() : port_text(m.bodies[0]), c.body);
        strings headers;
        for (header_pair& h : m.headers)
            headers.push_back(port_text(h.name) + ": " + port_text(h.value));
        // The whole list is compared, so these requests must not carry the capability headers that
        // an INVITE or UPDATE has.
        EXPECT_EQ(headers, c.headers);
        EXPECT_EQ(port_text(m.call_id), port_text(port.call_id));
    }
    // send_prack stored the tag it was given in the port's To, unlike send_error_ack below.
    EXPECT_EQ(port_text(sip_address_get_tag(port.to)), "t-9");
    // Events 12 to 15 are the letters A to D. A value outside the known ones, such as -1, falls to
    // F, just as 16 does.
    EXPECT_EQ(dtmf_signal_of(12), 'A');
    EXPECT_EQ(dtmf_signal_of(15), 'D');
    EXPECT_EQ(dtmf_signal_of(-1), 'F');

    send_ack(port, str("t-10"));
    sip_message ack = only_request("ACK");
    EXPECT_EQ(port_text(sip_address_get_tag(ack.to)), "t-10");
    EXPECT_EQ(port_text(ack.connection), "udp-1");
    // The ACK for a 2xx is a transaction of its own in SIP, so it must not reuse the INVITE's
    // branch.
    EXPECT_FALSE(ack.invite_branch);

    // Cleared so that the last check can tell whether send_error_ack writes to the port; a tag
    // left from the calls above would hide that.
    sip_address_clear_tag(port.to);
    send_error_ack(port, str("t-11"));
    ack = only_request("ACK");
    EXPECT_EQ(port_text(sip_address_get_tag(ack.to)), "t-11");
    // The ACK for an error response belongs to the INVITE's transaction and has to carry its
    // branch, or the far end could not match it and would repeat the response.
    EXPECT_TRUE(ack.invite_branch);
    EXPECT_TRUE(str_is_empty(sip_address_get_tag(port.to)));
}

TEST(PortDialogRequests, CancelOnlyWhileTheInviteIsOpen) {
    response_test_state state;
    take_srvtrunk(str("31"));
    int number = calling_port("<Trunk>31</Trunk>");
    take_sent();
    call_port& port = get_call_port(number);
    port.srd = -1;
    // A tag learned from an early response. The CANCEL must leave it out, because its To has to
    // equal that of the INVITE, which had none.
    sip_address_set_tag(port.to, str("early"));

    send_cancel(port);
    sip_message cancel = only_request("CANCEL");
    // The far end finds the INVITE to be cancelled by its branch.
    EXPECT_TRUE(cancel.invite_branch);
    EXPECT_TRUE(str_is_empty(sip_address_get_tag(cancel.to)));
    EXPECT_EQ(header_of(cancel, "Reason"), "");
    EXPECT_TRUE(cancel.contact.empty());
    // Giving up while srd is still -1 counts as a failed access to the trunk.
    EXPECT_EQ(get_service_access_fail_count(str("31")), 1);

    port.completed_elsewhere = 1;
    send_cancel(port);
    EXPECT_EQ(header_of(only_request("CANCEL"), "Reason"),
              "SIP;cause=200;text=\"Call completed elsewhere\"");

    // With no INVITE pending there is nothing to cancel, so no message goes out. Three calls of
    // send_cancel leave the trunk's count at 2, not 3.
    port.invite_pending = 0;
    port.srd = 40;
    send_cancel(port);
    EXPECT_TRUE(take_sent().empty());
    EXPECT_EQ(get_service_access_fail_count(str("31")), 2);
    erase_srvtrunk(str("31"));
}

TEST(PortDialogRequests, SdpRequestCarriesCapabilities) {
    response_test_state state;
    call_port& port = get_call_port(called_port());
    // Marks our tag as known to the caller; before that the port holds its own requests back, as
    // the early INFO above showed.
    port.tag_sent = 1;
    send_sdp_request(port, "UPDATE", port.local_sdp, false);
    sip_message update = only_request("UPDATE");
    EXPECT_EQ(port_text(update.content_type), "application/sdp");
    EXPECT_EQ(update.sdps.size(), 1u);
    // The same five headers as in the INVITE, without the Diversion and Call-Info that only the
    // StartDialog texts brought in.
    EXPECT_EQ(header_names(update),
              strings({"Supported", "Allow-Events", "Allow", "Accept", "User-Agent"}));
}

// Two answered legs are joined and send_reinvite must pick the one that offers anew. The offer
// states decide first (5 and 3: b; 0 and 4: a; 3 and 3: none). With both at 5, the leg that is not
// on a trunk offers; with both on trunks, a does, and only if trunk_reinvite allows it. A leg
// whose offer is still out can be asked only if it supports UPDATE.
TEST(PortReinvite, WhichLegOffersAnew) {
    response_test_state state;
    struct {
        const char* name;
        const char* trunk_a;
        const char* trunk_b;
        unsigned sdp_a, sdp_b;
        const char* trunk_reinvite;
        bool update_b;
        int target;  // 0 port a, 1 port b, -1 none
        const char* log;
    } cases[] = {
        {"a answered: b offers", "", "", 5, 3, "false", true, 1, "Performing Re-INVITE"},
        {"b answered: a offers", "", "", 0, 4, "false", false, 0, "Performing Re-INVITE"},
        {"nobody answered", "", "", 3, 3, "false", false, -1, "Cannot perform Re-INVITE"},
        {"b on a trunk: a offers", "", "7", 5, 5, "false", false, 0, "Performing Re-INVITE"},
        {"a on a trunk: b offers", "7", "", 5, 5, "false", false, 1, "Performing Re-INVITE"},
        {"both on trunks, not allowed", "7", "8", 5, 5, "false", false, -1, "Re-INVITE on trunk"},
        {"both on trunks, allowed", "7", "8", 5, 5, "true", false, 0, "Re-INVITE on trunk"},
        {"offer out, no UPDATE", "", "", 5, 3, "false", false, -1,
         "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so that each case runs under its own value of the setting.
        setting_override allowed("trunk_reinvite", c.trunk_reinvite);
        int a = called_port();
        int b = called_port();
        call_port& pa = get_call_port(a);
        call_port& pb = get_call_port(b);
        pa.tag_sent = pb.tag_sent = 1;
        pa.trunk_name = str(c.trunk_a);
        pb.trunk_name = str(c.trunk_b);
        pa.sdp_state = c.sdp_a;
        pb.sdp_state = c.sdp_b;
        pb.supports_update = c.update_b;
        // Both legs at 200, with b as the only entry in a's send_to, is what both_sides_answered
        // and set_other_side need below.
        pa.state_code = 200;
        pb.state_code = 200;
        pa.send_to = {b};
        // Starts both versions at a known value, so that the step to 2 can be seen on the leg that
        // offers.
        pa.local_sdp.session_version = str("1");
        pb.local_sdp.session_version = str("1");
        // Both INVITEs were answered and acknowledged.
        sip_message_clear(pa.received_invite);
        sip_message_clear(pb.received_invite);
        ASSERT_TRUE(both_sides_answered(pa));
        set_other_side(pa);
        EXPECT_EQ(pa.other_port, b);
        restart_log_capture();
        // Drops whatever the setup sent; only the messages of send_reinvite may be counted.
        take_sent();
        send_reinvite(pa, pb);
        // Both trunk cases log the same line, allowed or not, so only the messages sent tell them
        // apart.
        EXPECT_TRUE(logged(c.log));
        // The leg that offers anew sends its new description.
        std::vector<sip_message> sent = take_sent();
        if (c.target < 0) {
            EXPECT_TRUE(sent.empty());
        } else {
            int t = c.target == 0 ? a : b;
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_TRUE(sent[0].request);
            EXPECT_EQ(sent[0].call_port_index, t);
            EXPECT_EQ(sent[0].sdps.size(), 1u);
            // A changed description must carry a session version one higher, by which the far end
            // sees that it is new: "1" becomes "2".
            EXPECT_EQ(port_text(get_call_port(t).local_sdp.session_version), "2");
        }
        free_port(a);
        free_port(b);
    }
}

// Every port in send_to has to be at 200, not just one of them. Port 511 has no answered call, so
// adding it turns the result back to false.
TEST(PortReinvite, BothSidesMustHaveAnswered) {
    response_test_state state;
    call_port& a = get_call_port(called_port());
    call_port& b = get_call_port(called_port());
    a.state_code = 200;
    b.state_code = 180;
    a.send_to = {b.number};
    EXPECT_FALSE(both_sides_answered(a));
    b.state_code = 200;
    EXPECT_TRUE(both_sides_answered(a));
    a.send_to.insert(511);
    EXPECT_FALSE(both_sides_answered(a));
    set_other_side(a);
    // With two entries in send_to there is no single other side, and other_port reads -1.
    EXPECT_EQ(a.other_port, -1);
}

TEST(PortRoutes, LearnedFromRequestsAndResponses) {
    response_test_state state;
    // A local port outside the port table, so nothing has to be freed at the end.
    call_port port;
    port.number = 9;
    sip_message invite = caller_request("INVITE", 1, "Record-Route: <sip:p1;lr>, <sip:p2;lr>\r\n");
    learn_route_set(port, invite);
    route_set_entry& entry = port.route_sets[str(caller_tag)];
    // Two Record-Route hops plus the Contact as the target. From a request the hops keep their
    // order: p1, p2, then alice.
    ASSERT_EQ(entry.hops.size(), 3u);
    EXPECT_EQ(port_text(sip_address_print(entry.hops[0])), "<sip:p1;lr>");
    EXPECT_EQ(port_text(sip_address_print(entry.hops[2])), "<sip:alice@192.0.2.10:5060>");
    EXPECT_TRUE(entry.fixed);

    // A re-INVITE changes only the target, another request nothing.
    sip_message reinvite = caller_request("INVITE", 2, "Contact: <sip:alice@192.0.2.11>\r\n");
    reinvite.contact.erase(reinvite.contact.begin());
    learn_route_set(port, reinvite);
    EXPECT_EQ(entry.hops.size(), 3u);
    EXPECT_EQ(port_text(sip_address_print(entry.hops[2])), "<sip:alice@192.0.2.11>");
    sip_message info = caller_request("INFO", 3, "Record-Route: <sip:p9;lr>\r\n");
    learn_route_set(port, info);
    EXPECT_EQ(port_text(sip_address_print(entry.hops[0])), "<sip:p1;lr>");
    // The INFO's line repeats the re-INVITE's, which the log folds.
    EXPECT_EQ(get_log_entries().repeat_count, 1);
    // Three messages were learned but only two lines are listed, as the third was folded into the
    // second.
    EXPECT_EQ(take_route_logs(), strings({"routes alice-1", "routes alice-1"}));

    // Without a Contact: nothing, not even a log line.
    sip_message bare = caller_request("INFO", 4);
    bare.contact.clear();
    learn_route_set(port, bare);
    EXPECT_EQ(take_route_logs(), strings());
}

TEST(PortRoutes, ResponsesKeptPerRemoteTag) {
    response_test_state state;
    call_port port;
    port.number = 9;
    sip_message invite(str("INVITE"), sip_address(str("<sip:100@pbx.example>;tag=ours")),
                       sip_address(str("<sip:200@pbx.example>")), str("c@x"), str());
    // Builds a response to the INVITE with the given remote tag and two recorded hops, a and b;
    // the Contact is optional, because its absence is what two of the cases are about.
    auto response = [&](int code, const char* tag, bool contact) {
        sip_message r(code, str("x"), invite);
        sip_address_set_tag(r.to, str(tag));
        r.record_route = {sip_address(str("<sip:a;lr>")), sip_address(str("<sip:b;lr>"))};
        if (contact) r.contact.emplace_back(str("<sip:200@192.0.2.20>"));
        return r;
    };

    // A 180 without Contact for a new tag, with no route of the empty tag.
    sip_message ringing = response(180, "t1", false);
    learn_route_set(port, ringing);
    EXPECT_TRUE(port.route_sets.empty());

    sip_message early = response(183, "t1", true);
    learn_route_set(port, early);
    route_set_entry& e = port.route_sets[str("t1")];
    ASSERT_EQ(e.hops.size(), 3u);
    // From a response the hops are taken in reverse, since we are the calling side: the last proxy
    // recorded, b, is the nearest to us.
    EXPECT_EQ(port_text(sip_address_print(e.hops[0])), "<sip:b;lr>");
    // A provisional response may still be replaced by another, so its set stays open until the
    // 200.
    EXPECT_FALSE(e.fixed);

    // The 200 without Contact keeps the target of its tag and fixes it.
    sip_message ok = response(200, "t1", false);
    learn_route_set(port, ok);
    EXPECT_TRUE(e.fixed);
    EXPECT_EQ(port_text(sip_address_print(e.hops[2])), "<sip:200@192.0.2.20>");

    sip_message busy = response(486, "t2", true);
    learn_route_set(port, busy);
    EXPECT_EQ(port.route_sets.count(str("t2")), 0u);
    // The 180 logs its tag although it stored nothing. The 486 logs an empty tag: a refused call
    // sets up no dialog, so t2 gets no set.
    EXPECT_EQ(take_route_logs(), strings({"routes t1", "routes t1", "routes t1", "routes "}));
}

// Checks where the first request goes. A registration with a live connection supplies proxy
// address, socket and user agent; a trunk known by its registration supplies its address; in the
// other cases the proxy passed in is kept.
TEST(PortRoutes, InitialRouteFlowAndRegisteredTrunk) {
    response_test_state state;
    std::vector<sip_address> route = {sip_address(str("<sip:200@192.0.2.20>"))};

    // Has all that a flow needs. The second registration, reg-tcp, lacks the connection, which is
    // enough to fall back to the given proxy.
    auto& udp = reg_ins[str("reg-udp")] = std::make_unique<registrar_dialog>();
    udp->call_id = str("reg-udp");
    udp->flow = true;
    udp->user_agent = str("Phone/2");
    udp->connection = str("udp-socket");
    transport_set(udp->transport, 1);
    adr_port_init(udp->source, parse_ip_adr(str("192.0.2.30")), 5070);
    auto& tcp = reg_ins[str("reg-tcp")] = std::make_unique<registrar_dialog>();
    tcp->flow = true;
    transport_set(tcp->transport, 2);
    adr_port_init(tcp->source, parse_ip_adr(str("192.0.2.31")), 5071);
    srvtrunk& trunk = take_srvtrunk(str("41"));
    transport_set(trunk.registered_transport, 3);
    // Port 5061 is the default for TLS, so the expected proxy shows no port, while the 5070 of the
    // UDP registration is written out. The IPv6 address gets its brackets.
    adr_port_init(trunk.registered_from, parse_ip_adr(str("2001:db8::5")), 5061);

    struct {
        const char* registration;
        const char* trunk;
        const char* proxy;
        const char* socket;
        bool behind_nat;
        const char* user_agent;
    } cases[] = {
        {"", "", "sip:proxy.example", "", false, ""},
        {"reg-udp", "", "sip:192.0.2.30:5070;transport=udp", "udp-socket", true, "Phone/2"},
        {"reg-tcp", "", "sip:proxy.example", "", false, ""},  // no connection to it
        {"reg-none", "", "sip:proxy.example", "", false, ""},
        {"", "41", "sip:[2001:db8::5];transport=tls", "", false, ""},
        {"", "42", "sip:proxy.example", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.registration) + c.trunk);
        call_port port;
        port.number = 9;
        port.trunk_name = str(c.trunk);
        set_initial_route(port, route, str("sip:proxy.example"), str(c.registration));
        // No far end has answered yet, so the route is filed under the empty tag, whichever proxy
        // was chosen.
        EXPECT_EQ(port.route_sets[str()].hops.size(), 1u);
        EXPECT_EQ(port_text(port.outbound_proxy), c.proxy);
        EXPECT_EQ(port_text(port.socket_key), c.socket);
        EXPECT_EQ(port.behind_nat != 0, c.behind_nat);
        EXPECT_EQ(port_text(port.user_agent), c.user_agent);
        EXPECT_EQ(take_route_logs(), strings({"routes "}));
    }
    // The registrations and the trunk are kept outside the test and would otherwise be visible to
    // the tests that follow.
    reg_ins.erase(str("reg-udp"));
    reg_ins.erase(str("reg-tcp"));
    erase_srvtrunk(str("41"));
}

}  // namespace sip_callport_port_invite
}  // namespace
