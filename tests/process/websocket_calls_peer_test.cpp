// Calls controlled over the daemon's websockets, against sipp phones: the
// call list pushed while 201 calls 202, accept-call, hold-call and
// clear-call with their access rules, a forged destination; a browser
// phone's DTMF reaching the far phone as INFO, and its ringing call
// cancelled when it goes; the web call button of
// webcall.htm in headless chromium, whose wrong tokens reach nobody,
// whose repeated wrong tokens get the source refused, and whose call
// carries media both ways.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_websocket_calls_peer {

using namespace daemon_fixture;

// The trunks' uuid columns and the first 8 hex digits of their md5, the
// tokens of their call buttons.
const char* const uuid1 = "3f2b7c1e-0d4a-4e55-9a61-7c2d9e8b1f01";
const char* const uuid2 = "a81c5d20-6b3e-4f7a-8c19-2e4d6f8a0b02";

std::string md5_token(const std::string& text) {
    return run_command("printf %s '" + text + "' | md5sum | cut -c1-8");
}

// example.com with the extensions 201 (web password), 202 and 203, its
// administrator adm1 and trunk 1, whose call button calls 203; d2.test with
// its administrator adm2 and trunk 2. Trunk rows are read at start, so the
// daemon is started again once they are written.
struct ws_daemon : sip_daemon {
    ws_daemon()
        : sip_daemon(
              "<log_event_webserver>9</log_event_webserver>"
              "<blacklist_attempts>3</blacklist_attempts>",
              {"<password>pw-201</password><web_pass>userpw-201</web_pass>",
               "<password>pw-202</password>", "<password>pw-203</password>"}) {
        if (!ready) return;
        stop_and_wait(child);
        child = -1;
        ready = false;
        const std::string& p = dir.path;
        write_text(p + "/domains/2.xml", "<row><name>d2.test</name></row>");
        write_text(p + "/domain_alias/2.xml", "<row><domain>2</domain><name>d2.test</name></row>");
        write_text(p + "/admins/1.xml",
                   "<row><name>adm1</name><domain>1</domain><password>adm1-pw</password></row>");
        write_text(p + "/admins/2.xml",
                   "<row><name>adm2</name><domain>2</domain><password>adm2-pw</password></row>");
        write_text(
            p + "/trunks/1.xml",
            std::string("<row><name>button</name><domain>1</domain><type>wrtc</type><uuid>") +
                uuid1 + "</uuid><wrtc_dest_number>203</wrtc_dest_number></row>");
        write_text(p + "/trunks/2.xml", std::string("<row><name>theirs</name><domain>2</domain>"
                                                    "<type>wrtc</type><uuid>") +
                                            uuid2 + "</uuid></row>");
        run_command("sox -n -r 8000 -c 1 -t ul " + p + "/tone.ul synth 2 sine 440 vol 0.5");
        child = start_foreground(dir);
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, sip); });
    }

    // Registers the extension from the port; the trace of the REGISTER.
    std::string register_phone(int extension, int port) {
        std::string e = std::to_string(extension), trace;
        run_sipp("register_answered.xml", port,
                 "-key user " + e + " -au " + e + " -ap pw-" + e +
                     " -key domain example.com -key expires 600 -key contact '<sip:" + e +
                     "@127.0.0.1:" + std::to_string(port) + ">'",
                 trace_path("register", port), trace);
        return trace;
    }
    std::string python(const std::string& script, const std::string& arguments) const {
        return run_command("timeout 240 /usr/bin/python3 " + std::string(source_dir()) +
                           "/tests/process/web_peer/" + script + " " + arguments + " 2>&1");
    }
};

// 201 calls 202 while 201, adm1 and adm2 watch the calls (ws_calls.py
// tells the steps). 202 answers on the one NOTIFY talk it gets, 201 holds
// and resumes on the NOTIFY hold and talk it gets, both get the BYE of the
// clear-call; no phone sees the forged header.
TEST(websocket_calls_peer, call_list_accept_hold_and_clear) {
    ws_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int caller_port = free_loopback_port(), callee_port = free_loopback_port();
    ASSERT_NE(d.register_phone(202, callee_port).find("SIP/2.0 200"), std::string::npos) << d.log();
    ASSERT_NE(d.register_phone(201, caller_port).find("SIP/2.0 200"), std::string::npos) << d.log();
    std::string callee_trace = d.trace_path("callee", callee_port);
    std::string caller_trace = d.trace_path("caller", caller_port);
    std::string ready_file = d.dir.path + "/watching";
    background_command callee(d.sipp("ws_callee.xml", callee_port,
                                     "-mp " + std::to_string(free_media_ports()), callee_trace));
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, callee_port); }));
    std::string out;
    {
        background_command driver("exec /usr/bin/python3 " + std::string(source_dir()) +
                                  "/tests/process/web_peer/ws_calls.py commands " +
                                  std::to_string(d.http) + " " + ready_file + " " + caller_trace +
                                  " " + callee_trace + " > " + d.dir.path + "/driver.txt 2>&1");
        ASSERT_TRUE(eventually([&] { return !read_all(ready_file).empty(); }))
            << read_all(d.dir.path + "/driver.txt") << d.log();
        background_command caller(d.sipp(
            "ws_caller.xml", caller_port,
            "-s 202 -key user 201 -au 201 -ap pw-201 -mp " + std::to_string(free_media_ports()),
            caller_trace));
        // The driver takes a few waits of its own.
        bool ended = false;
        for (int wait = 0; wait < 6 && !ended; wait++)
            ended = driver.ended();
        ASSERT_TRUE(ended) << read_all(d.dir.path + "/driver.txt") << read_all(caller_trace)
                           << read_all(callee_trace) << d.log();
        out = read_all(d.dir.path + "/driver.txt");
        EXPECT_EQ(out, "ok\n") << read_all(caller_trace) << read_all(callee_trace) << d.log();
        ASSERT_TRUE(caller.ended()) << read_all(caller_trace) << d.log();
        EXPECT_EQ(caller.code, 0) << read_all(caller_trace) << d.log();
    }
    ASSERT_TRUE(callee.ended()) << read_all(callee_trace) << d.log();
    EXPECT_EQ(callee.code, 0) << read_all(callee_trace) << d.log();
    std::string caller_msgs = read_all(caller_trace), callee_msgs = read_all(callee_trace);
    // 202: the one NOTIFY of adm1's accept-call, then the BYE.
    EXPECT_EQ(occurrences(callee_msgs, "NOTIFY sip:"), 1) << callee_msgs;
    EXPECT_NE(callee_msgs.find("Event: talk"), std::string::npos) << callee_msgs;
    EXPECT_NE(callee_msgs.find("BYE sip:"), std::string::npos) << callee_msgs;
    // 201: hold, then talk, then the BYE.
    size_t hold = caller_msgs.find("Event: hold"), talk = caller_msgs.find("Event: talk");
    EXPECT_NE(hold, std::string::npos) << caller_msgs;
    EXPECT_NE(talk, std::string::npos) << caller_msgs;
    EXPECT_LT(hold, talk) << caller_msgs;
    EXPECT_EQ(occurrences(caller_msgs, "NOTIFY sip:"), 2) << caller_msgs;
    EXPECT_NE(caller_msgs.find("BYE sip:"), std::string::npos) << caller_msgs;
    for (const std::string* t : {&caller_msgs, &callee_msgs})
        EXPECT_EQ(t->find("X-Forged"), std::string::npos) << *t;
    EXPECT_TRUE(d.log_has("Websocket: Refused destination from 127.0.0.1")) << d.log();
}

// 201's browser phone registers over the websocket and calls 202 (a "to"
// with CR LF first, which is refused); its key 5 reaches 202, which takes
// keys as INFO, as an INFO of the dtmf-relay body.
TEST(websocket_calls_peer, browser_phone_dtmf_reaches_the_far_phone_as_info) {
    ws_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int callee_port = free_loopback_port();
    ASSERT_NE(d.register_phone(202, callee_port).find("SIP/2.0 200"), std::string::npos) << d.log();
    std::string callee_trace = d.trace_path("callee", callee_port);
    background_command callee(d.sipp("ws_info_callee.xml", callee_port,
                                     "-mp " + std::to_string(free_media_ports()), callee_trace));
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, callee_port); }));
    std::string out =
        d.python("ws_calls.py", "dtmf " + std::to_string(d.http) + " " + callee_trace);
    EXPECT_EQ(out, "ok") << read_all(callee_trace) << d.log();
    ASSERT_TRUE(callee.ended()) << read_all(callee_trace) << d.log();
    EXPECT_EQ(callee.code, 0) << read_all(callee_trace) << d.log();
    std::string msgs = read_all(callee_trace);
    EXPECT_EQ(occurrences(msgs, "INVITE sip:"), 1) << msgs;
    size_t info = msgs.find("INFO sip:");
    ASSERT_NE(info, std::string::npos) << msgs;
    // The browser's INFO carries "Signal= 5\r\nDuration= 160\r\n" into the
    // exchange; the call port relays the key in its own dtmf-relay body.
    std::string request = msgs.substr(info, msgs.find("-----", info) - info);
    EXPECT_NE(request.find("Content-Type: application/dtmf-relay"), std::string::npos) << request;
    EXPECT_NE(request.find("Signal= 5\r\nDuration= 160"), std::string::npos) << request;
    EXPECT_EQ(occurrences(msgs, "INFO sip:"), 1) << msgs;
    EXPECT_EQ(msgs.find("X-Forged"), std::string::npos) << msgs;
    EXPECT_TRUE(d.log_has("WebRTC: Refused destination from 127.0.0.1")) << d.log();
}

// 201's browser phone calls 202 and its websocket goes while 202 rings:
// 202 gets the CANCEL, answers 200 and 487, and gets the ACK.
TEST(websocket_calls_peer, a_vanishing_browser_cancels_its_ringing_call) {
    ws_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int callee_port = free_loopback_port();
    ASSERT_NE(d.register_phone(202, callee_port).find("SIP/2.0 200"), std::string::npos) << d.log();
    std::string callee_trace = d.trace_path("callee", callee_port);
    background_command callee(d.sipp("uas_ring.xml", callee_port, "", callee_trace));
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, callee_port); }));
    EXPECT_EQ(d.python("ws_calls.py", "vanish " + std::to_string(d.http) + " " + callee_trace),
              "ok")
        << read_all(callee_trace) << d.log();
    ASSERT_TRUE(callee.ended()) << read_all(callee_trace) << d.log();
    EXPECT_EQ(callee.code, 0) << read_all(callee_trace) << d.log();
    EXPECT_NE(read_all(callee_trace).find("CANCEL sip:"), std::string::npos)
        << read_all(callee_trace);
}

// The call button in headless chromium (webcall.py): its token in upper
// case, and a trunk of another domain, reach nobody; the right token calls
// 203. A source that repeats wrong tokens is refused afterwards, also with
// the right one.
TEST(websocket_calls_peer, web_call_button_tokens) {
    ws_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string token1 = md5_token(uuid1), token2 = md5_token(uuid2);
    ASSERT_EQ(token1.size(), 8u) << token1;
    int callee_port = free_loopback_port();
    ASSERT_NE(d.register_phone(203, callee_port).find("SIP/2.0 200"), std::string::npos) << d.log();
    std::string callee_trace = d.trace_path("callee", callee_port);
    background_command callee(d.sipp("uas_answer.xml", callee_port,
                                     "-mp " + std::to_string(free_media_ports()), callee_trace));
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, callee_port); }));
    std::string upper = token1;
    for (char& c : upper)
        c = char(toupper((unsigned char)c));
    std::string out =
        d.python("webcall.py", "http://127.0.0.1:" + std::to_string(d.http) + " " + d.dir.path +
                                   "/stderr.txt " + callee_trace + " 1:1:" + upper +
                                   ":refused 1:2:" + token2 + ":refused 1:1:" + token1 + ":called");
    EXPECT_EQ(out, "ok") << read_all(callee_trace) << d.log();
    std::string msgs = read_all(callee_trace);
    EXPECT_EQ(occurrences(msgs, "INVITE sip:"), 1) << msgs;
    EXPECT_NE(msgs.find("INVITE sip:203@"), std::string::npos) << msgs;
    EXPECT_NE(msgs.find("Internet Call"), std::string::npos) << msgs;
    EXPECT_EQ(occurrences(d.log(), "WebRTC: Refused web call token from 127.0.0.1"), 2) << d.log();

    // Wrong tokens from 127.0.0.5 on one connection until the source is
    // blocked; then its right token is refused there as well, a new
    // connection is not served, and 203 gets nothing more.
    out = d.python("webcall.py", "blocked " + std::to_string(d.http) + " " + d.dir.path +
                                     "/stderr.txt 1 1:" + token1);
    EXPECT_EQ(out, "ok") << d.log();
    EXPECT_TRUE(d.log_has("WebRTC: Refused web call from a blocked source from 127.0.0.5"))
        << d.log();
    EXPECT_TRUE(d.log_has("Rejecting blacklisted IP address 127.0.0.5")) << d.log();
    EXPECT_EQ(occurrences(read_all(callee_trace), "INVITE sip:"), 1) << read_all(callee_trace);
}

// The call button with media: chromium without a login calls 203 (sipp
// echoing the RTP) through the trunk's button; getStats counts packets
// both ways over a connected DTLS transport, the page's key 5 reaches 203
// as INFO and the page's hang-up as BYE.
TEST(websocket_calls_peer, web_call_button_media_both_ways) {
    ws_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int callee_port = free_loopback_port();
    ASSERT_NE(d.register_phone(203, callee_port).find("SIP/2.0 200"), std::string::npos) << d.log();
    std::string callee_trace = d.trace_path("callee", callee_port);
    background_command callee(d.sipp("webphone_uas.xml", callee_port,
                                     "-rtp_echo -mp " + std::to_string(free_media_ports()),
                                     callee_trace));
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, callee_port); }));
    std::string out = d.python("webcall.py", "http://127.0.0.1:" + std::to_string(d.http) + " " +
                                                 d.dir.path + "/stderr.txt " + callee_trace +
                                                 " 1:1:" + md5_token(uuid1) + ":media");
    EXPECT_NE(out.find("\nok"), std::string::npos) << out << read_all(callee_trace) << d.log();
    page_media media = read_page_media(out);
    ASSERT_TRUE(media.found) << out;
    EXPECT_EQ(media.dtls, "connected") << out;
    EXPECT_GT(media.sent, 50) << out;
    EXPECT_GT(media.received, 50) << out;

    ASSERT_TRUE(callee.ended()) << read_all(callee_trace) << d.log();
    std::string msgs = read_all(callee_trace);
    EXPECT_EQ(callee.code, 0) << msgs << d.log();
    EXPECT_EQ(occurrences(msgs, "INVITE sip:203@"), 1) << msgs;
    size_t info = msgs.find("INFO sip:");
    ASSERT_NE(info, std::string::npos) << msgs << d.log();
    EXPECT_NE(msgs.find("Signal= 5\r\nDuration= 160", info), std::string::npos) << msgs;
    EXPECT_LT(info, msgs.find("BYE sip:")) << msgs;
}

}  // namespace process_websocket_calls_peer
}  // namespace
