// Calls from korvane-sipd's call ports out to sipp as the called phone,
// each started by a StartDialog as the control half posts it: the INVITE
// with telephone-event, ringing and answer reported, the ACK, and the BYE
// once the control half hangs up; reliable ringing with its PRACK; a
// redirection followed; the far end's Digest challenge answered; a ringing
// call cancelled; the dialog's requests through a record-routing proxy
// (kamailio); and a call of a trunk's carrier to the trunk's line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/sip/kamailio_process.h"
#include "tests/sip/trunk/trunk_peers.h"

namespace {
namespace sip_callport_call_out_peer {

using trunk_peers::after_ms;
using trunk_peers::pause_ms;
using trunk_peers::process;
using trunk_peers::scratch;

// Whether something holds the UDP port of the IPv4 address, as the
// kernel's socket list shows it: a probe that binds the port itself could
// take it from sipp at the moment sipp binds it.
bool udp_port_taken(const std::string& ip, int port) {
    in_addr wanted{};
    inet_pton(AF_INET, ip.c_str(), &wanted);
    FILE* f = fopen("/proc/net/udp", "r");
    if (!f) return false;
    char line[512];
    bool taken = false;
    while (!taken && fgets(line, sizeof line, f)) {
        unsigned address = 0, local_port = 0;
        if (sscanf(line, " %*d: %X:%X", &address, &local_port) != 2) continue;
        taken = int(local_port) == port && (address == wanted.s_addr || address == 0);
    }
    fclose(f);
    return taken;
}

// sipp as the far end: one call of a scenario of tests/sip/sipp/ on a
// loopback address and port (a free one unless given), with more options
// as given; its messages and errors are kept for the failure texts. Its
// media ports start at a free port too: from sipp's default, sipps started
// together can take each other's video port, which ends one of them.
struct sipp_peer {
    scratch files;
    std::string ip;
    bool port_chosen;
    int port;
    int media_port = 0;
    std::string scenario_file;
    std::vector<std::string> more;
    process sipp;
    explicit sipp_peer(const char* scenario, const std::vector<std::string>& options = {},
                       const std::string& address = "127.0.0.1", int chosen_port = 0)
        : ip(address),
          port_chosen(chosen_port != 0),
          port(chosen_port ? chosen_port : free_loopback_port()),
          scenario_file(std::string(source_dir()) + "/tests/sip/sipp/" + scenario),
          more(options) {
        start();
    }
    void start() {
        media_port = free_media_ports();
        std::vector<std::string> arguments = {"timeout",
                                              "60",
                                              "sipp",
                                              "-sf",
                                              scenario_file,
                                              "-i",
                                              ip,
                                              "-p",
                                              std::to_string(port),
                                              "-mp",
                                              std::to_string(media_port),
                                              "-m",
                                              "1",
                                              "-t",
                                              "u1",
                                              "-nostdin",
                                              "-trace_err",
                                              "-error_file",
                                              files.dir + "/errors.log",
                                              "-trace_msg",
                                              "-message_file",
                                              files.dir + "/messages.log"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        sipp.start(arguments, files.dir + "/sipp.log");
    }
    // Waits until sipp has bound its SIP and media ports; false when it
    // ended. A port taken by another program between its choice and sipp's
    // bind (errno 98) starts sipp again on fresh free ports.
    bool ready() {
        for (int attempt = 1;; attempt++) {
            auto end = after_ms(10000);
            int status = -1;
            while (status < 0 && std::chrono::steady_clock::now() < end) {
                status = sipp.wait_exit(0);
                if (status < 0 && udp_port_taken(ip, port) && udp_port_taken(ip, media_port)) {
                    status = sipp.wait_exit(0);
                    if (status < 0) return true;
                }
                if (status < 0) pause_ms(10);
            }
            if (status < 0 || attempt == 3 || log().find("errno = 98") == std::string::npos)
                return false;
            if (!port_chosen) port = free_loopback_port();
            run_command("rm -f " + files.dir + "/*.log");
            start();
        }
    }
    // sipp's exit status (0: the scenario passed), -1 when it runs on.
    int finish(int timeout_ms = 30000) { return sipp.wait_exit(timeout_ms); }
    std::string log() { return run_command("cat " + files.dir + "/*.log 2>/dev/null"); }
    std::string address() const { return ip + ":" + std::to_string(port); }
};

// korvane-sipd on a free port with its log lines, as the server half that
// the control half starts calls on.
struct call_harness {
    int port = free_loopback_port();
    harness h;
    explicit call_harness(const std::vector<std::string>& more = {})
        : h(arguments(port, more), true) {}
    static std::vector<std::string> arguments(int port, const std::vector<std::string>& more) {
        std::vector<std::string> out = {"--set", "ip_sip_udp_port=" + std::to_string(port),
                                        "--set", "ip_sip_tcp_port=" + std::to_string(port),
                                        "--set", "codec_preference=0 8",
                                        "--log", "5"};
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
    bool ready() { return h.wait_for("READY") == "READY"; }
    // A StartDialog for the Call-ID towards bob at the address, with more
    // children as given.
    void start_dialog(const std::string& call_id, const std::string& address,
                      const std::string& more = "") {
        std::string bob = "&lt;sip:bob@" + address + "&gt;";
        h.send("<sns:StartDialog><CallID>" + call_id + "</CallID><Domain>1</Domain><URI>" + bob +
               "</URI><From>&quot;Alice&quot; &lt;sip:alice@127.0.0.1&gt;</From><To>" + bob +
               "</To><OutboundProxy></OutboundProxy>" + more +
               "<CodecLock>false</CodecLock></sns:StartDialog>");
    }
    // The control half hangs the leg up, naming it by the Call-ID it chose.
    void hang_up(const std::string& call_id) {
        h.send("<sns:SetDialogState><CallID>" + call_id +
               "</CallID><StateCode>487</StateCode></sns:SetDialogState>");
    }
    // The Code of the next DialogResponse, -1 when none comes.
    int next_response() {
        std::string line = h.wait_for("CTRL <sns:DialogResponse>");
        size_t at = line.find("<Code>");
        return at == std::string::npos ? -1 : atoi(line.c_str() + at + 6);
    }
    // Whether a line holds the text, among those read or the next ones.
    bool logged(const std::string& text) {
        return h.seen.find(text) != std::string::npos || !h.wait_for_text(text).empty();
    }
};

// The Digest response of bob/secret, realm far.test, to the nonce of the
// challenge for an INVITE of the URI (RFC 2617 without qop), from openssl.
std::string digest_response(const std::string& uri, const std::string& nonce) {
    auto md5 = [](const std::string& text) {
        return run_command("printf %s '" + text + "' | openssl md5 -r | cut -c1-32");
    };
    auto trimmed = [](std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s;
    };
    std::string ha1 = trimmed(md5("bob:far.test:secret"));
    std::string ha2 = trimmed(md5("INVITE:" + uri));
    return trimmed(md5(ha1 + ":" + nonce + ":" + ha2));
}

// An answered call ends with our BYE when the control half hangs up.
void hang_up_answered(call_harness& c, const std::string& call_id) {
    c.hang_up(call_id);
    EXPECT_TRUE(c.logged("BYE Response: Terminate " + call_id)) << c.h.seen;
    std::string hangup = c.h.wait_for("CTRL <sns:DialogHangup>");
    EXPECT_NE(hangup.find("<Reason>bye</Reason>"), std::string::npos) << c.h.seen;
}

// The phone of the scenario rings and answers (plainly, or with a
// reliable 180 whose PRACK it checks); every check of the INVITE, the ACK
// and the BYE is the scenario's.
TEST(call_out_peer, answered_call_rings_then_ends_with_bye) {
    for (const char* scenario : {"uas_call_bye.xml", "uas_prack.xml"}) {
        SCOPED_TRACE(scenario);
        sipp_peer phone(scenario);
        ASSERT_TRUE(phone.ready()) << phone.log();
        call_harness c;
        ASSERT_TRUE(c.ready());
        c.start_dialog("out-call@test", phone.address());
        EXPECT_EQ(c.h.wait_for("CTRL <sns:UpdateCID>"),
                  "CTRL <sns:UpdateCID><Old>out-call@test</Old><New>0</New></sns:UpdateCID>")
            << c.h.seen;
        EXPECT_EQ(c.next_response(), 180) << c.h.seen;
        EXPECT_EQ(c.next_response(), 200) << c.h.seen;
        hang_up_answered(c, "out-call@test");
        EXPECT_EQ(phone.finish(), 0) << phone.log();
    }
}

// The ringing phone never answers; the control half hangs up: the INVITE is
// cancelled, and its 487 ends the leg. A phone that answers as the CANCEL
// comes gets the ACK of its 200 and then a BYE. Without the control half,
// the longest ringing allowed (max_ring_duration) cancels the INVITE.
TEST(call_out_peer, hang_up_while_ringing_cancels_the_invite) {
    struct case_ {
        const char* scenario;
        bool ring_limit;
        int final_code;
        const char* end;
        const char* reason;
    } cases[] = {
        {"uas_ring_cancel.xml", false, 487, "INVITE Response 487 Request Terminated: Terminate",
         "bye"},
        {"uas_cancel_answered.xml", false, 200, "BYE Response: Terminate", "bye"},
        {"uas_ring_cancel.xml", true, 487, "INVITE Response 487 Request Terminated: Terminate",
         "timeout"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.scenario) + (k.ring_limit ? " ring limit" : ""));
        sipp_peer phone(k.scenario);
        ASSERT_TRUE(phone.ready()) << phone.log();
        call_harness c(k.ring_limit ? std::vector<std::string>{"--set", "max_ring_duration=1"}
                                    : std::vector<std::string>{});
        ASSERT_TRUE(c.ready());
        c.start_dialog("out-ring@test", phone.address());
        EXPECT_EQ(c.next_response(), 180) << c.h.seen;
        if (!k.ring_limit) c.hang_up("out-ring@test");
        EXPECT_EQ(c.next_response(), k.final_code) << c.h.seen;
        EXPECT_TRUE(c.logged(std::string(k.end) + " out-ring@test")) << c.h.seen;
        std::string hangup = c.h.wait_for("CTRL <sns:DialogHangup>");
        EXPECT_NE(hangup.find(std::string("<Reason>") + k.reason + "</Reason>"), std::string::npos)
            << c.h.seen;
        EXPECT_FALSE(c.h.wait_for("CTRL <sns:DialogEND>").empty()) << c.h.seen;
        EXPECT_EQ(phone.finish(), 0) << phone.log();
    }
}

// The far end challenges with 401 or 407: the leg's credentials answer it
// and the call goes through; a wrong password gets a second challenge,
// which ends the leg with that failure reported. A challenge with qop
// "auth" also has the BYE answered in advance.
TEST(call_out_peer, far_end_challenge_answered_with_the_leg_credentials) {
    struct case_ {
        const char* scenario;
        int challenge;
        const char* password;
        int final_code;
    } cases[] = {
        {"uas_challenge.xml", 401, "secret", 200},     {"uas_challenge.xml", 407, "secret", 200},
        {"uas_challenge.xml", 401, "wrong", 401},      {"uas_challenge.xml", 407, "wrong", 407},
        {"uas_challenge_qop.xml", 401, "secret", 200},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.scenario) + " " + std::to_string(k.challenge) + " " +
                     k.password);
        int port = free_loopback_port();
        std::vector<std::string> options;
        if (k.challenge == 407) {
            std::string uri = "sip:bob@127.0.0.1:" + std::to_string(port);
            options = {"-set", "challenge", "407",
                       "-set", "expected",  digest_response(uri, "7c2e91d04fa3")};
        }
        sipp_peer phone(k.scenario, options, "127.0.0.1", port);
        ASSERT_TRUE(phone.ready()) << phone.log();
        call_harness c;
        ASSERT_TRUE(c.ready());
        c.start_dialog(
            "out-auth@test", phone.address(),
            std::string("<Username>bob</Username><Password>") + k.password + "</Password>");
        EXPECT_EQ(c.next_response(), k.final_code) << c.h.seen;
        if (k.final_code == 200)
            hang_up_answered(c, "out-auth@test");
        else
            EXPECT_TRUE(c.logged("INVITE Response " + std::to_string(k.final_code))) << c.h.seen;
        EXPECT_EQ(phone.finish(), 0) << phone.log();
    }
}

// A 302 with one Contact on a leg that accepts redirection: a new INVITE to
// the Contact, which answers; the 302 itself is not reported.
TEST(call_out_peer, redirect_is_followed_to_the_contact) {
    sipp_peer moved("uas_call_bye.xml");
    ASSERT_TRUE(moved.ready()) << moved.log();
    sipp_peer phone("uas_redirect.xml", {"-key", "target", moved.address()});
    ASSERT_TRUE(phone.ready()) << phone.log();
    call_harness c;
    ASSERT_TRUE(c.ready());
    c.start_dialog("out-moved@test", phone.address(), "<AcceptRedirect>true</AcceptRedirect>");
    EXPECT_TRUE(c.logged("Redirecting call")) << c.h.seen;
    EXPECT_EQ(c.next_response(), 180) << c.h.seen;
    EXPECT_EQ(c.next_response(), 200) << c.h.seen;
    hang_up_answered(c, "out-moved@test");
    EXPECT_EQ(phone.finish(), 0) << phone.log();
    EXPECT_EQ(moved.finish(), 0) << moved.log();
}

// A leg that does not accept redirection reports the 302 with its Contact
// and ends.
TEST(call_out_peer, redirect_not_accepted_is_reported) {
    sipp_peer phone("uas_redirect.xml", {"-key", "target", "127.0.0.1:9"});
    ASSERT_TRUE(phone.ready()) << phone.log();
    call_harness c;
    ASSERT_TRUE(c.ready());
    c.start_dialog("out-moved@test", phone.address());
    std::string response = c.h.wait_for("CTRL <sns:DialogResponse>");
    EXPECT_NE(response.find("<Code>302</Code>"), std::string::npos) << c.h.seen;
    EXPECT_NE(response.find("<Redirect>&lt;sip:carol@127.0.0.1:9&gt;</Redirect>"),
              std::string::npos)
        << response;
    // The dialog's tags: the port's own and the phone's.
    EXPECT_NE(response.find("<FromTag>"), std::string::npos) << response;
    EXPECT_NE(response.find("<ToTag>"), std::string::npos) << response;
    EXPECT_TRUE(c.logged("INVITE Response 302 Moved Temporarily: Terminate out-moved@test"))
        << c.h.seen;
    EXPECT_EQ(c.h.seen.find("Redirecting call"), std::string::npos) << c.h.seen;
    EXPECT_EQ(phone.finish(), 0) << phone.log();
}

// The leg's credentials follow a redirection to the same host, where they
// answer its challenge; to another host they are dropped, and its
// challenge ends the leg.
TEST(call_out_peer, redirect_keeps_credentials_only_for_the_same_host) {
    for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(host);
        bool same = std::string(host) == "127.0.0.1";
        sipp_peer moved("uas_challenge.xml", {}, host);
        ASSERT_TRUE(moved.ready()) << moved.log();
        sipp_peer phone("uas_redirect.xml", {"-key", "target", moved.address()});
        ASSERT_TRUE(phone.ready()) << phone.log();
        call_harness c;
        ASSERT_TRUE(c.ready());
        c.start_dialog("out-moved@test", phone.address(),
                       "<Username>bob</Username><Password>secret</Password>"
                       "<AcceptRedirect>true</AcceptRedirect>");
        EXPECT_TRUE(c.logged("Redirecting call")) << c.h.seen;
        EXPECT_EQ(c.next_response(), same ? 200 : 401) << c.h.seen;
        if (same) {
            hang_up_answered(c, "out-moved@test");
            EXPECT_EQ(moved.finish(), 0) << moved.log();
        } else {
            EXPECT_NE(c.h.seen.find("Redirect to another host 127.0.0.2, credentials dropped"),
                      std::string::npos)
                << c.h.seen;
            EXPECT_TRUE(c.logged("INVITE Response 401 Unauthorized: Terminate")) << c.h.seen;
        }
        EXPECT_EQ(phone.finish(), 0) << phone.log();
    }
}

// Through a record-routing proxy given as the leg's outbound proxy: the
// INVITE goes by the proxy, and the ACK and the BYE follow the route set
// that the answer brought, with the proxy in their Route.
TEST(call_out_peer, requests_in_the_dialog_follow_the_record_route) {
    sipp_peer phone("uas_call_bye.xml");
    ASSERT_TRUE(phone.ready()) << phone.log();
    kamailio_peer proxy("rr_proxy.cfg");
    ASSERT_TRUE(proxy.ready()) << proxy.log();
    call_harness c;
    ASSERT_TRUE(c.ready());
    std::string route = "route=<<sip:127.0.0.1:" + std::to_string(proxy.port) + ";lr";
    c.start_dialog(
        "out-routed@test", phone.address(),
        "<OutboundProxy>sip:127.0.0.1:" + std::to_string(proxy.port) + "</OutboundProxy>");
    EXPECT_EQ(c.next_response(), 180) << c.h.seen;
    EXPECT_EQ(c.next_response(), 200) << c.h.seen;
    EXPECT_NE(proxy.wait_log("IN-DIALOG ACK").find(route), std::string::npos) << proxy.log();
    hang_up_answered(c, "out-routed@test");
    EXPECT_NE(proxy.wait_log("IN-DIALOG BYE").find(route), std::string::npos) << proxy.log();
    EXPECT_EQ(phone.finish(), 0) << phone.log();
}

// The Contact URI of the first REGISTER in sipp's messages, "" for none.
std::string registered_contact(sipp_peer& registrar) {
    std::string messages = run_command("cat " + registrar.files.dir + "/messages.log");
    size_t at = messages.find("\nContact: <");
    if (at == std::string::npos) return std::string();
    size_t begin = at + 11, end = messages.find('>', begin);
    return end == std::string::npos ? std::string() : messages.substr(begin, end - begin);
}

// A trunk registers with its carrier; the carrier's INVITE to the
// registered Contact is known by its "line" parameter as the trunk's, which
// the dialog policy question names. It comes from an address the trunk does
// not trust, so that the line alone tells the trunk.
TEST(call_out_peer, carrier_call_to_the_line_names_the_trunk) {
    sipp_peer registrar("carrier_register.xml");
    ASSERT_TRUE(registrar.ready()) << registrar.log();
    call_harness c(
        {"--rules", std::string(source_dir()) + "/tests/sip/rules/callport_refused.rules"});
    ASSERT_TRUE(c.ready());
    c.h.send(
        "<sns:SetupTrunk><Name>7</Name><Type>register</Type><Account>trunkuser</Account>"
        "<Registrar>" +
        registrar.address() + "</Registrar></sns:SetupTrunk>");
    EXPECT_NE(c.h.wait_for("CTRL <sns:TrunkStatus><Trunk>7</Trunk>").find("200 OK"),
              std::string::npos)
        << c.h.seen;
    ASSERT_EQ(registrar.finish(), 0) << registrar.log();
    std::string contact = registered_contact(registrar);
    ASSERT_NE(contact.find(";line="), std::string::npos) << registrar.log();

    sipp_peer carrier("invite_line_403.xml",
                      {"-key", "target", contact, "127.0.0.1:" + std::to_string(c.port)},
                      "127.0.0.3");
    std::string policy = c.h.wait_for("CTRL <sns:GetDialogPolicy>");
    EXPECT_NE(policy.find("<Trunk>7</Trunk>"), std::string::npos) << c.h.seen;
    EXPECT_EQ(carrier.finish(), 0) << carrier.log();
}

}  // namespace sip_callport_call_out_peer
}  // namespace
