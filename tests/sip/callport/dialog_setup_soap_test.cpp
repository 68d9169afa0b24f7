// The control half's dialog set-up messages through the server half's
// dispatcher: StartDialog, SetDialogPolicy, SetCodecs, SetDialogCredentials,
// SetDialogCID, CSeqLoad, SetListener, Invite and DtlsOutput.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "base/escape.h"
#include "net/udp.h"
#include "tests/sip/callport/port_support.h"

namespace {
namespace sip_callport_dialog_setup_soap {

using strings = std::vector<std::string>;

// The Call-ID is the same for every dialog started here, which is why the expected UpdateCID event
// can name it directly. The children go in unescaped.
std::string start_dialog(const std::string& children) {
    return "<sns:StartDialog><CallID>out-1@pbx</CallID>" + children + "</sns:StartDialog>";
}

// The port of the newest StartDialog, from its UpdateCID.
int started_port(const strings& events) {
    // For "UpdateCID out-1@pbx 5" the prefix test finds the event and the text after its last
    // blank gives 5. If no port was started the result is -1, so callers check it before they use
    // it as an index.
    for (const std::string& e : events)
        if (e.rfind("UpdateCID ", 0) == 0) return std::stoi(e.substr(e.rfind(' ') + 1));
    return -1;
}

TEST(StartDialogTest, OutgoingLegIsPreparedAndItsInviteStarted) {
    port_test_state state;
    dispatch_message(
        start_dialog("<URI>&lt;sip:bob@192.0.2.20&gt;</URI>"
                     "<From>\"Anna &amp; Co\" &lt;sip:anna@pbx.example&gt;;tag=given</From>"
                     "<To>&lt;sip:bob@192.0.2.20&gt;;tag=old</To>"
                     "<Trunk>7</Trunk><Secure>TRUE</Secure><Codec>0 8</Codec>"
                     "<CodecLock>True</CodecLock><DtmfMode>rfc2833</DtmfMode>"
                     "<Domain>3</Domain><Pcap></Pcap><PAI>&lt;sip:100@pbx&gt;</PAI>"));
    // take_events() also empties the list, so the result is kept for both the port number and the
    // comparison.
    strings events = take_events();
    int number = started_port(events);
    ASSERT_GE(number, 0);
    // This is the only event: the empty Pcap element must not start a capture.
    EXPECT_EQ(events, strings({"UpdateCID out-1@pbx " + std::to_string(number)}));
    call_port& port = get_call_port(number);
    // The codecs it knows of the list, telephone-event last, locked.
    EXPECT_EQ(port.preferred_codecs, (std::vector<int>{0, 101}));
    EXPECT_TRUE(port.codec_locked);
    EXPECT_EQ(port_text(port.dtmf_mode), "rfc2833");
    // The route to the URI; the INVITE went out along it.
    ASSERT_EQ(port.route_sets[str()].hops.size(), 1u);
    EXPECT_EQ(port_text(port.outbound_proxy), "");
    // Exactly one packet, so the INVITE is neither missing nor sent twice, and the lines below may
    // read the first element.
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(port_text(sent_packets[0].method), "INVITE");
    EXPECT_EQ(port_text(uri_print(sent_packets[0].request_uri)), "sip:bob@192.0.2.20");
    EXPECT_EQ(port_text(port.call_id), "out-1@pbx");
    EXPECT_TRUE(port.dialog_active);
    EXPECT_FALSE(port.incoming);
    // 100 as soon as the INVITE is on its way. The tests below in which no INVITE goes out find 0
    // here.
    EXPECT_EQ(port.state_code, 100);
    EXPECT_EQ(port.log_domain, 3u);
    EXPECT_EQ(port_text(port.trunk_name), "7");
    EXPECT_EQ(port_text(port.pai), "<sip:100@pbx>");
    EXPECT_EQ(port_text(sip_address_display(port.from)), "Anna & Co");
    // The tag in the From of the message is not taken over. The port makes its own, ten characters
    // from digits and small letters, as the checks below spell out.
    std::string tag = port_text(sip_address_get_tag(port.from));
    EXPECT_NE(tag, "given");
    EXPECT_FALSE(tag.empty());
    EXPECT_EQ(tag.size(), 10u);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    // The old tag is removed from To as well: in SIP the other side chooses that tag, and it has
    // not answered yet.
    EXPECT_TRUE(str_is_empty(sip_address_get_tag(port.to)));
    // Later messages may name the port by the Call-ID.
    EXPECT_EQ(lookup_index(str("out-1@pbx")), number);
}

TEST(StartDialogTest, CaptureFileOutsideTheMediaFoldersIsDropped) {
    // Two names that climb out of the folder, one that starts at the root and one with a drive
    // letter and a backslash. The call itself must still start, only the capture is left out.
    for (const char* file : {"../../etc/passwd", "/tmp/x.pcap", "rec/../../x", "c:\\x"}) {
        port_test_state state;
        dispatch_message(start_dialog(std::string("<URI>&lt;sip:bob@192.0.2.20&gt;</URI>"
                                                  "<Pcap>") + file + "</Pcap>"));
        strings events = take_events();
        ASSERT_GE(started_port(events), 0) << file;
        for (const std::string& e : events)
            EXPECT_NE(e.rfind("capture", 0), 0u) << file;
    }
    port_test_state state;
    dispatch_message(start_dialog("<URI>&lt;sip:bob@192.0.2.20&gt;</URI><Pcap>calls/a.pcap</Pcap>"));
    strings events = take_events();
    int number = started_port(events);
    // The port number in four hex digits, capitals as the server half's
    // formatting writes them.
    char file[32];
    // Port 10, for example, would give "capture calls/a.pcap-000A.pcap".
    snprintf(file, sizeof file, "capture calls/a.pcap-%04X.pcap", unsigned(number));
    // Searched for and not compared as a whole list, because the UpdateCID event is in there too.
    EXPECT_NE(std::find(events.begin(), events.end(), file), events.end());
}

TEST(StartDialogTest, HeaderValuesWithLineBreaksAreDropped) {
    port_test_state state;
    // PAI holds a full line break and Diversion a bare line feed, and either is enough to drop the
    // value. Privacy is an ordinary value and shows that the others do not drag it along.
    dispatch_message(
        start_dialog("<URI>sip:bob@192.0.2.20</URI><From>sip:a@pbx</From>"
                     "<To>sip:bob@192.0.2.20</To>"
                     "<PAI>&lt;sip:1@pbx&gt;\r\nContact: &lt;sip:evil&gt;</PAI>"
                     "<Diversion>&lt;sip:2@pbx&gt;\nX: y</Diversion>"
                     "<Privacy>id</Privacy>"
                     "<UserHdr>X-One: 1\r\nbad line\r\nX-Two: 2\n</UserHdr>"));
    int number = started_port(take_events());
    ASSERT_GE(number, 0);
    call_port& port = get_call_port(number);
    EXPECT_EQ(port_text(port.pai), "");
    EXPECT_EQ(port_text(port.diversion), "");
    EXPECT_EQ(port_text(port.privacy), "id");
    // The user header may hold several lines, so it is filtered line by line: "bad line" has no
    // colon and goes, while the other two stay, joined by a line break and without one at the end.
    EXPECT_EQ(port_text(port.user_header), "X-One: 1\r\nX-Two: 2");
}

TEST(StartDialogTest, OtherSideAndDisa) {
    // other_port is -2 where the port allocated for that row is expected, since its slot is not
    // known in the table.
    struct row {
        const char* children;
        int other_port;
        const char* in_reply_to;
    };
    // The Call-ID of the other side is taken over as in_reply_to only when the new dialog has a
    // trunk and Disa is not set. The link between the ports is made in the first three rows; 600
    // names no port, so the last row gets -1.
    const row rows[] = {
        {"<OtherSide>OTHER</OtherSide><Trunk>7</Trunk>", -2, "in-1@pbx"},
        {"<OtherSide>OTHER</OtherSide><Trunk>7</Trunk><Disa>true</Disa>", -2, ""},
        {"<OtherSide>OTHER</OtherSide>", -2, ""},
        {"<OtherSide>600</OtherSide><Trunk>7</Trunk>", -1, ""},
    };
    for (const row& r : rows) {
        // Adds the row to every failure message, as the checks below do not name it themselves.
        SCOPED_TRACE(r.children);
        port_test_state state;
        int other = allocate_call_port(str("in-1@pbx"), str("t"));
        get_call_port(other).call_id = str("in-1@pbx");
        get_call_port(other).trunk_name = str("9");
        std::string children = r.children;
        size_t at = children.find("OTHER");
        // The row with 600 does not contain OTHER and is sent unchanged.
        if (at != std::string::npos) children.replace(at, 5, std::to_string(other));
        dispatch_message(start_dialog(children));
        int number = started_port(take_events());
        ASSERT_GE(number, 0);
        call_port& port = get_call_port(number);
        EXPECT_EQ(port.other_port, r.other_port == -2 ? other : r.other_port);
        EXPECT_EQ(port_text(port.in_reply_to), r.in_reply_to);
        // Without a URI no INVITE goes out.
        EXPECT_EQ(port.state_code, 0);
    }
}

TEST(StartDialogTest, MediaDestinationMakesAMediaOnlyPort) {
    // An address in 239.x.x.x is multicast, so the port gets the multicast flag alone and neither
    // of the other two. The message also carries a URI, which must not lead to an INVITE.
    port_test_state state;
    dispatch_message(
        start_dialog("<To>page-1</To><MediaDestination>ip:239.1.2.3:5004</MediaDestination>"
                     "<URI>sip:x@pbx</URI>"));
    strings events = take_events();
    int number = started_port(events);
    ASSERT_GE(number, 0);
    call_port& port = get_call_port(number);
    EXPECT_TRUE(port.multicast_media);
    EXPECT_FALSE(port.ipv4_media);
    EXPECT_FALSE(port.ipv6_media);
    EXPECT_EQ(port.send_codec, 0);  // PCMU, payload type 0 of the default map
    EXPECT_EQ(port.sdp_media_address.port, 5004);
    EXPECT_EQ(port_text(print_ip_adr(port.sdp_media_address.ip, false)), "239.1.2.3");
    // The terminating zero is part of the stored value, so "page-1" is seven bytes long. Adding
    // '\0' to a std::string keeps that byte, which a plain literal would lose in the conversion.
    EXPECT_EQ(port_text(port.cname), std::string("page-1") + '\0');
    EXPECT_EQ(port.state_code, 0);  // no SIP
}

TEST(StartDialogTest, NoFreePortSendsNothing) {
    port_test_state state;
    // Fills every slot. The Call-IDs all differ, so each call has to take a slot of its own.
    for (int n = 0; n < call_port_count; n++)
        ASSERT_GE(allocate_call_port(str(("busy-" + std::to_string(n)).c_str()), str("t")), 0);
    dispatch_message(start_dialog("<URI>sip:bob@192.0.2.20</URI>"));
    // Not even an UpdateCID is recorded, so no port was touched and the list is completely empty.
    EXPECT_EQ(take_events(), strings());
    EXPECT_EQ(take_responses(), strings());
}

TEST(DialogPolicyTest, ValuesAreUnescapedAndTheTrunkDropped) {
    port_test_state state;
    sip_message invite = caller_request("INVITE", 1);
    int number = incoming_port(invite, "7");
    // Only the events are emptied here. The responses are kept, so the list at the end of the test
    // covers everything since the INVITE came in.
    take_events();
    dispatch_message("<sns:SetDialogPolicy><CallID>" + std::to_string(number) +
                     "</CallID><Found>true</Found><Realm>a&amp;b</Realm><Username>u&lt;1</Username>"
                     "<Password>p&amp;w</Password><ChallengeCancel>TRUE</ChallengeCancel>"
                     "<ChallengeBye>yes</ChallengeBye><Domain>4</Domain></sns:SetDialogPolicy>");
    call_port& port = get_call_port(number);
    EXPECT_TRUE(port.policy_set);
    EXPECT_EQ(port_text(port.realm), "a&b");
    EXPECT_EQ(port_text(port.username), "u<1");
    EXPECT_EQ(port_text(port.password), "p&w");
    // "TRUE" counts as true and "yes" does not, so the next flag stays off.
    EXPECT_TRUE(port.challenge_cancel);
    EXPECT_FALSE(port.challenge_bye);
    EXPECT_EQ(port.log_domain, 4u);
    // The port came in on trunk 7. A policy message without a Trunk element clears that name.
    EXPECT_EQ(port_text(port.trunk_name), "");
    // No trunk any more: the held INVITE is challenged.
    EXPECT_EQ(take_responses(), strings({"100 INVITE", "401 INVITE"}));
}

TEST(DialogPolicyTest, UnknownPortChangesNothing) {
    port_test_state state;
    // An unknown Call-ID and a number, once with Found true and once with false. Neither may
    // create a port or answer anything.
    dispatch_message(
        "<sns:SetDialogPolicy><CallID>nobody@x</CallID><Found>true</Found>"
        "</sns:SetDialogPolicy>");
    dispatch_message(
        "<sns:SetDialogPolicy><CallID>512</CallID><Found>false</Found>"
        "</sns:SetDialogPolicy>");
    EXPECT_EQ(take_events(), strings());
    EXPECT_EQ(take_responses(), strings());
}

TEST(DialogSettingsTest, CodecsCredentialsCallerIdAndListeners) {
    port_test_state state;
    int number = allocate_call_port(str("c-1@pbx"), str("t"));
    get_call_port(number).call_id = str("c-1@pbx");
    std::string id = std::to_string(number);
    // Of "9 0" only 0 is kept, and 101 for telephone-event is added behind it, as the check
    // further down shows.
    dispatch_message("<sns:SetCodecs><CallID>" + id +
                     "</CallID><Codec>9 0</Codec><CodecLock>false</CodecLock></sns:SetCodecs>");
    // This message names the port by its Call-ID and the others by its number. Both must reach the
    // same port.
    dispatch_message(
        "<sns:SetDialogCredentials><CallID>c-1@pbx</CallID><Username>bob</Username>"
        "<Password>s&amp;cret</Password></sns:SetDialogCredentials>");
    dispatch_message(
        "<sns:SetDialogCID><CallID>" + id +
        "</CallID><CallerId>\"Bob\" &lt;sip:200@pbx&gt;</CallerId></sns:SetDialogCID>");
    dispatch_message("<sns:SetListener><CallID>" + id +
                     "</CallID><Sub>4</Sub><Add>3</Add><Add>3</Add><Add>x</Add></sns:SetListener>");
    // The additions come before the removal although Sub stands first in the message. Repeated
    // entries are not merged, and "x", which is no number, arrives as 0.
    EXPECT_EQ(take_events(), strings({"add 3", "add 3", "add 0", "sub 4"}));
    call_port& port = get_call_port(number);
    EXPECT_EQ(port.preferred_codecs, (std::vector<int>{0, 101}));
    EXPECT_FALSE(port.codec_locked);
    EXPECT_EQ(port_text(port.pai), "\"Bob\" <sip:200@pbx>");
    EXPECT_EQ(port_text(get_call_port(number).username), "bob");
    EXPECT_EQ(port_text(get_call_port(number).password), "s&cret");
}

TEST(DialogSettingsTest, CSeqLoad) {
    port_test_state state;
    // Two messages in one text, and both have to be carried out.
    dispatch_message(
        "<sns:CSeqLoad><CallId>reg-1@pbx</CallId><Tag></Tag><Number>77</Number>"
        "</sns:CSeqLoad>"
        "<sns:CSeqLoad><CallId>reg-2@pbx</CallId><Tag>t&amp;1</Tag><Number>+12</Number>"
        "</sns:CSeqLoad>");
    // With an empty Tag the key is the Call-ID alone. The second message has a tag, so its entry
    // is found through cseq_key() with the unescaped text.
    auto one = cseq_store.find(str("reg-1@pbx"));
    ASSERT_NE(one, cseq_store.end());
    EXPECT_EQ(one->second.current, 77u);
    EXPECT_EQ(one->second.invite, 0u);
    auto two = cseq_store.find(cseq_key(str("reg-2@pbx"), str("t&1")));
    ASSERT_NE(two, cseq_store.end());
    // The leading plus sign in "+12" is accepted.
    EXPECT_EQ(two->second.current, 12u);
}

TEST(BrowserLegTest, DtlsOutput) {
    port_test_state state;
    int number = allocate_call_port(str("w-1@pbx"), str("t"));
    std::string id = std::to_string(number);
    // With the type "keys" the message, profile, Mki and connection end are passed on to the media
    // side as one call.
    dispatch_message("<sns:DtlsOutput><Call-Id>" + id +
                     "</Call-Id><Message-Type>keys</Message-Type><Message>k&amp;m</Message>"
                     "<Profile>SRTP_AES128_CM_SHA1_80</Profile><Mki></Mki>"
                     "<Connection-End>server</Connection-End></sns:DtlsOutput>");
    // A port that does not exist, and a datagram without an open socket.
    dispatch_message(
        "<sns:DtlsOutput><Call-Id>nobody</Call-Id><Message-Type>keys</Message-Type>"
        "</sns:DtlsOutput>");
    dispatch_message("<sns:DtlsOutput><Call-Id>" + id +
                     "</Call-Id><Message-Type>send</Message-Type><Message>abc</Message>"
                     "</sns:DtlsOutput>");
    // Just one event: the unknown port and the "send" without a socket leave none. The two blanks
    // in a row are the place of the empty Mki.
    EXPECT_EQ(take_events(), strings({"keys k&m SRTP_AES128_CM_SHA1_80  server"}));
}

// A record leaves only for the address the browser's ICE check proved, not
// for the placeholder the port's socket was pointed at.
TEST(BrowserLegTest, DtlsRecordsGoToTheConfirmedAddress) {
    port_test_state state;
    int number = allocate_call_port(str("w-2@pbx"), str("t"));
    call_port& port = get_call_port(number);
    // Port 0 lets the system choose a free one, so the test does not depend on a fixed port. The
    // browser's socket is bound in the same way below.
    ASSERT_TRUE(open_udp(port.rtp_socket, 0, parse_ip_adr(str("127.0.0.1")), false));
    int browser = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(browser, reinterpret_cast<sockaddr*>(&a), length), 0);
    // Reads back the port the system chose. Until then the structure still holds the 0 that was
    // passed to bind().
    getsockname(browser, reinterpret_cast<sockaddr*>(&a), &length);
    adr_port placeholder, confirmed;
    adr_port_init(placeholder, parse_ip_adr(str("127.0.0.1")), 9);
    // The address is taken as its four raw bytes in network order, while the port is converted to
    // the host's order.
    adr_port_init(confirmed, str(&a.sin_addr, 4), ntohs(a.sin_port));
    set_destination(port.rtp_socket, placeholder);
    std::string send = "<sns:DtlsOutput><Call-Id>" + std::to_string(number) +
                       "</Call-Id><Message-Type>send</Message-Type><Message>hello</Message>"
                       "</sns:DtlsOutput>";
    auto received = [&] {
        // Waits at most 200 ms. An empty result means that nothing came, so the check before the
        // ICE address is set uses up the whole wait.
        pollfd p{browser, POLLIN, 0};
        if (poll(&p, 1, 200) != 1) return std::string();
        char buffer[64];
        ssize_t n = recv(browser, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    };
    dispatch_message(send);
    EXPECT_EQ(received(), "") << "no ICE check passed yet";
    // The only change between the two sends. The same message now arrives, so it is this address
    // that decides and not the destination of the socket.
    port.ice_confirmed_address = confirmed;
    dispatch_message(send);
    EXPECT_EQ(received(), "hello");
    close(browser);
    close_udp(port.rtp_socket);
}

TEST(BrowserLegTest, InviteTextGoesToTheSipStack) {
    port_test_state state;
    // A complete SIP request as a browser would send it over its WebSocket, including the empty
    // line that ends the headers.
    std::string options =
        "OPTIONS sip:pbx.example SIP/2.0\r\n"
        "Via: SIP/2.0/WSS 192.0.2.30:443;branch=z9hG4bK-w1\r\n"
        "Max-Forwards: 70\r\n"
        "From: <sip:alice@pbx.example>;tag=w1\r\n"
        "To: <sip:pbx.example>\r\n"
        "Call-ID: w-opt@browser\r\n"
        "CSeq: 1 OPTIONS\r\n"
        "Contact: <sip:alice@192.0.2.30:443;transport=ws>\r\n"
        "Content-Length: 0\r\n\r\n";
    // The request is full of angle brackets, which would be read as elements, so it has to be
    // escaped as a whole.
    dispatch_message("<sns:Invite>" + port_text(xml_escape(str(options.c_str()))) +
                     "</sns:Invite>");
    ASSERT_EQ(sent_packets.size(), 1u);
    // The element is called Invite, but it carries any SIP request: this OPTIONS is answered with
    // 200 under its own Call-ID.
    EXPECT_EQ(sent_packets.front().status, 200);
    EXPECT_EQ(port_text(sent_packets.front().call_id), "w-opt@browser");
}

}  // namespace sip_callport_dialog_setup_soap
}  // namespace
