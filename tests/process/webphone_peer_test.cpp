// The browser phone against the running daemon: headless chromium logs in
// over HTTPS as extension 202, opens webphone.htm on wss and registers; sipp
// phones of extension 201 take its calls and call it. tshark on loopback
// sees the STUN checks answered, the DTLS 1.2 handshake with use_srtp, SRTP
// between browser and call port and RTP between call port and sipp.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "daemon_fixture.h"
#include "support/free_ports.h"
#include "support/shell.h"

namespace {
namespace process_webphone_peer {

using namespace daemon_fixture;

std::string credentials(const std::string& user) {
    return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
}

// The daemon's call ports lie in a block of its own, so the capture sees
// this test's media only.
struct port_block {
    int begin = free_media_ports();
    int end = begin + 40;
};

// Extension 202 is the browser; busy, it turns callers away with 486
// ("bob") instead of its mailbox taking them.
struct webphone_daemon : port_block, sip_daemon {
    int https;

    explicit webphone_daemon(int https_port)
        : sip_daemon("<save_registration>true</save_registration><log_event_tls>9</log_event_tls>"
                     "<log_event_media>7</log_event_media><log_event_webclient>9</log_event_webclient>"
                     "<ip_https_port>127.0.0.1:" +
                         std::to_string(https_port) + "</ip_https_port><port_begin>" +
                         std::to_string(begin) + "</port_begin><port_end>" +
                         std::to_string(end) + "</port_end>",
                     {"<password>pw-201-secret</password>",
                      "<password>pw-202-secret</password><web_pass>web-202-pass</web_pass>"
                      "<bob>true</bob>"}),
          https(https_port) {
        ready = ready && eventually([&] { return connection_is_held(AF_INET, https); });
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(https); }
    bool register_phone(const std::string& user, int port) {
        return register_sipp_phone(user, port, credentials(user));
    }
};

// The browser phone: webphone.py in the background, its steps in a file.
struct browser_phone {
    work_dir files;
    std::string output = files.path + "/steps.txt";
    std::unique_ptr<background_command> process;

    browser_phone(const webphone_daemon& d, const std::string& mode) {
        process = std::make_unique<background_command>(
            "exec /usr/bin/python3 " + std::string(source_dir()) +
            "/tests/process/web_peer/webphone.py " + d.url() + " 202@example.com web-202-pass " +
            mode + " > " + output + " 2>&1");
    }
    std::string steps() const { return read_all(output); }
    bool reached(const std::string& step) {
        return eventually([&] { return steps().find(step + "\n") != std::string::npos; });
    }
};

// One line per UDP datagram of the port block, as tshark decodes it.
struct datagram {
    int from = 0, to = 0, length = 0;
    std::string stun, dtls_version, handshake, extensions, rtp_type;
};

struct udp_capture {
    work_dir files;
    std::string output = files.path + "/udp.txt";
    int probe_port;
    int probes = 0;
    std::unique_ptr<background_command> tshark;

    udp_capture(const port_block& block, int sipp_media) : probe_port(block.end + 1) {
        std::string filter = "udp and (portrange " + std::to_string(block.begin) + "-" +
                             std::to_string(block.end + 1) + " or port " +
                             std::to_string(sipp_media) + ")";
        tshark = std::make_unique<background_command>(
            "exec tshark -i lo -n -l -o rtp.heuristic_rtp:TRUE -f '" + filter +
            "' -T fields -E separator=/t -e udp.srcport -e udp.dstport -e udp.length "
            "-e stun.type -e dtls.record.version -e dtls.handshake.type "
            "-e dtls.handshake.extension.type -e rtp.p_type > " +
            output + " 2>/dev/null");
    }
    // Sends probes until tshark shows one more: the capture runs, and what
    // came before the probe has been written.
    bool probe() {
        std::string line = "\t" + std::to_string(probe_port) + "\t";
        int before = probes;
        return eventually([&] {
            send_loopback_probe(probe_port);
            poll(nullptr, 0, 50);
            probes = occurrences(read_all(output), line);
            return probes > before;
        });
    }
    std::vector<datagram> datagrams() {
        std::vector<datagram> out;
        std::istringstream lines(read_all(output));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            std::string field;
            while (std::getline(fields, field, '\t')) f.push_back(field);
            f.resize(8);
            datagram d;
            d.from = atoi(f[0].c_str());
            d.to = atoi(f[1].c_str());
            d.length = atoi(f[2].c_str());
            d.stun = f[3];
            d.dtls_version = f[4];
            d.handshake = f[5];
            d.extensions = f[6];
            d.rtp_type = f[7];
            out.push_back(d);
        }
        return out;
    }
};

bool has_item(const std::string& list, const std::string& item) {
    std::istringstream items(list);
    std::string one;
    while (std::getline(items, one, ','))
        if (one == item) return true;
    return false;
}

// What the capture shows of one browser call: the browser's and the call
// port's side of the ICE pair, and the counts the test checks.
struct call_media {
    int browser = 0, port = 0;
    int checks = 0, answers = 0;
    bool client_hello_srtp = false, server_hello_srtp = false, dtls12 = false;
    int srtp_in = 0, srtp_out = 0, rtp_to_sipp = 0, rtp_from_sipp = 0;
    int srtp_length = 0, rtp_length = 0;
    std::string handshake;  // the DTLS datagrams, for the failure message
};

call_media read_call_media(const std::vector<datagram>& all, const port_block& block,
                           int sipp_media) {
    call_media m;
    // The browser checks several pairs; the one its DTLS ran on is the
    // call's. The call port's end lies in the daemon's block.
    for (const datagram& d : all)
        if (has_item(d.handshake, "2") && !m.port) {
            bool from_port = d.from >= block.begin && d.from <= block.end;
            m.port = from_port ? d.from : d.to;
            m.browser = from_port ? d.to : d.from;
        }
    for (const datagram& d : all) {
        bool to_port = d.from == m.browser && d.to == m.port;
        bool to_browser = d.from == m.port && d.to == m.browser;
        if (d.stun == "0x0001" && to_port) m.checks++;
        if (d.stun == "0x0101" && to_browser) m.answers++;
        if (!d.dtls_version.empty() && (to_port || to_browser))
            m.handshake += (to_port ? "\n  to port: " : "\n  to browser: ") + d.dtls_version +
                           " types " + d.handshake + " extensions " + d.extensions;
        if (d.dtls_version.find("0xfefd") != std::string::npos && (to_port || to_browser))
            m.dtls12 = true;
        if (has_item(d.handshake, "1") && has_item(d.extensions, "14") && (to_port || to_browser))
            m.client_hello_srtp = true;
        if (has_item(d.handshake, "2") && has_item(d.extensions, "14") && (to_port || to_browser))
            m.server_hello_srtp = true;
        if (d.rtp_type == "0") {
            if (to_port) m.srtp_in++, m.srtp_length = d.length;
            if (to_browser) m.srtp_out++;
            if (d.to == sipp_media) m.rtp_to_sipp++, m.rtp_length = d.length;
            if (d.from == sipp_media) m.rtp_from_sipp++;
        }
    }
    return m;
}

std::string describe(const call_media& m) {
    std::ostringstream s;
    s << "browser " << m.browser << " port " << m.port << " checks " << m.checks << " answers "
      << m.answers << " dtls1.2 " << m.dtls12 << " hello use_srtp " << m.client_hello_srtp << "/"
      << m.server_hello_srtp << " srtp in/out " << m.srtp_in << "/" << m.srtp_out
      << " rtp to/from sipp " << m.rtp_to_sipp << "/" << m.rtp_from_sipp << " lengths "
      << m.srtp_length << "/" << m.rtp_length << m.handshake;
    return s.str();
}

void expect_media_both_ways(const call_media& m) {
    EXPECT_GT(m.checks, 0) << describe(m);
    EXPECT_GT(m.answers, 0) << describe(m);
    EXPECT_TRUE(m.dtls12) << describe(m);
    EXPECT_TRUE(m.client_hello_srtp) << describe(m);
    EXPECT_TRUE(m.server_hello_srtp) << describe(m);
    EXPECT_GT(m.srtp_in, 20) << describe(m);
    EXPECT_GT(m.srtp_out, 20) << describe(m);
    EXPECT_GT(m.rtp_to_sipp, 20) << describe(m);
    EXPECT_GT(m.rtp_from_sipp, 20) << describe(m);
    // A PCMU packet of 20 ms: 160 bytes behind the 12-byte header, plus the
    // 10-byte SRTP tag on the browser's side only.
    EXPECT_EQ(m.rtp_length, 8 + 12 + 160) << describe(m);
    EXPECT_EQ(m.srtp_length, 8 + 12 + 160 + 10) << describe(m);
}

// Media figures the page printed: DTLS connected, packets both ways.
void expect_page_media(const std::string& steps) {
    page_media m = read_page_media(steps);
    ASSERT_TRUE(m.found) << steps;
    EXPECT_EQ(m.dtls, "connected") << steps;
    EXPECT_GT(m.sent, 50) << steps;
    EXPECT_GT(m.received, 50) << steps;
}

// The browser calls 201, whose sipp answers and echoes the RTP; the page's
// key 5 reaches the exchange as INFO and goes on to sipp, which takes keys
// as INFO, in the call port's dtmf-relay body; the hang-up reaches sipp as
// BYE.
TEST(webphone_peer, browser_calls_a_phone_with_media_both_ways) {
    int https = free_port();
    webphone_daemon d(https);
    ASSERT_TRUE(d.ready) << d.log();
    int phone_port = free_loopback_port();
    int phone_media = free_media_ports();
    ASSERT_TRUE(d.register_phone("201", phone_port)) << d.log();
    udp_capture capture(d, phone_media);
    ASSERT_TRUE(capture.probe()) << "tshark did not start";
    std::string phone_trace = d.trace_path("webphone_uas-201", phone_port);
    background_command phone(d.sipp("webphone_uas.xml", phone_port,
                                    "-rtp_echo -mp " + std::to_string(phone_media), phone_trace));
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, phone_port); }));

    browser_phone browser(d, "call 201");
    EXPECT_TRUE(browser.reached("hung up")) << browser.steps() << d.log();
    ASSERT_TRUE(phone.ended());
    std::string trace = read_all(phone_trace);
    EXPECT_EQ(phone.code, 0) << trace << read_all(phone_trace + ".errors") << d.log();
    EXPECT_NE(trace.find("BYE sip:"), std::string::npos) << trace;
    // The page's key 5 reached the exchange as INFO with its body, and sipp
    // as one INFO before the BYE.
    EXPECT_TRUE(d.log_has("Received INFO DTMF 5")) << d.log();
    size_t info = trace.find("INFO sip:");
    ASSERT_NE(info, std::string::npos) << trace << d.log();
    std::string request = trace.substr(info, trace.find("-----", info) - info);
    EXPECT_NE(request.find("Content-Type: application/dtmf-relay"), std::string::npos) << request;
    EXPECT_NE(request.find("Content-Length: 24\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\n\r\nSignal= 5\r\nDuration= 160"), std::string::npos) << request;
    EXPECT_EQ(occurrences(trace, "INFO sip:"), 1) << trace;
    EXPECT_LT(info, trace.find("BYE sip:")) << trace;
    expect_page_media(browser.steps());
    EXPECT_TRUE(browser.process->ended());
    ASSERT_TRUE(capture.probe());
    expect_media_both_ways(read_call_media(capture.datagrams(), d, phone_media));
}

// 201 calls the browser three times: answered (the exchange is the DTLS
// server) and ended by sipp's BYE; cancelled while ringing; turned away as
// busy.
TEST(webphone_peer, browser_answers_is_cancelled_and_busy) {
    int https = free_port();
    webphone_daemon d(https);
    ASSERT_TRUE(d.ready) << d.log();
    int caller_media = free_media_ports();
    udp_capture capture(d, caller_media);
    ASSERT_TRUE(capture.probe()) << "tshark did not start";
    browser_phone browser(d, "answer");
    ASSERT_TRUE(browser.reached("registered")) << browser.steps();
    ASSERT_TRUE(eventually([&] { return d.rows("registrations", "wrtc=true") == 1; })) << d.log();

    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp("webphone_call.xml", port,
                          "-s 202 " + credentials("201") + " -d 8000 -rtp_echo -mp " +
                              std::to_string(caller_media),
                          d.trace_path("call-202", port), trace);
    EXPECT_EQ(code, 0) << trace << browser.steps();
    EXPECT_TRUE(browser.reached("ended by the far end")) << browser.steps() << d.log();
    expect_page_media(browser.steps());
    ASSERT_TRUE(capture.probe());
    expect_media_both_ways(read_call_media(capture.datagrams(), d, caller_media));

    port = free_loopback_port();
    code = d.run_sipp("webphone_cancel.xml", port, "-s 202 " + credentials("201"),
                      d.trace_path("cancel-202", port), trace);
    EXPECT_EQ(code, 0) << trace << browser.steps();
    EXPECT_NE(trace.find("SIP/2.0 487"), std::string::npos) << trace;
    EXPECT_TRUE(browser.reached("cancelled")) << browser.steps();

    port = free_loopback_port();
    code = d.run_sipp("webphone_busy.xml", port, "-s 202 " + credentials("201"),
                      d.trace_path("busy-202", port), trace);
    EXPECT_EQ(code, 0) << trace << browser.steps() << d.log();
    EXPECT_NE(trace.find("SIP/2.0 486"), std::string::npos) << trace;
    EXPECT_TRUE(browser.reached("busy")) << browser.steps();
    EXPECT_TRUE(browser.process->ended());
}

}  // namespace process_webphone_peer
}  // namespace
