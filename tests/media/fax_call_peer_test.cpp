// A fax over a call of korvane-sipd's, end to end: sipp calls the exchange
// with PCMU, or answers its call, and then re-INVITEs to T.38 at the port
// of libspandsp's T.38 terminal; the exchange answers the offer and
// receives the terminal's two-page fax over loopback UDP on the real clock
// (20-ms ticks). The terminal learns the exchange's T.38 port from the
// answer's SDP, which sipp writes into a file.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/media/calling_fax.h"
#include "tests/sip/trunk/trunk_peers.h"

namespace {
namespace media_fax_call_peer {

using trunk_peers::after_ms;
using trunk_peers::pause_ms;
using trunk_peers::process;

// Runs a command in the folder, as a launcher of korvane-sipd.
std::vector<std::string> in_folder(const std::string& folder) {
    return {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
}

// The fax machine's signalling, a sipp scenario run in the folder: it
// calls the exchange (exchange_port not 0) or answers its call, and then
// re-INVITEs to T.38 at the calling fax's port.
struct fax_phone {
    const temp_folder& folder;
    int port = free_loopback_port();
    int media = free_media_ports();
    process sipp;
    fax_phone(const temp_folder& f, const char* scenario, int t38_port, int exchange_port)
        : folder(f) {
        std::string command = "cd '" + folder.path + "' && exec timeout 120 sipp -sf '" +
                              source_dir() + "/tests/sip/sipp/" + scenario +
                              "' -s fax -i 127.0.0.1 -p " + std::to_string(port) + " -mp " +
                              std::to_string(media) + " -key t38_port " + std::to_string(t38_port) +
                              " -m 1 -t u1 -nostdin -trace_err -error_file errors.log";
        if (exchange_port) command += " 127.0.0.1:" + std::to_string(exchange_port);
        sipp.start({"sh", "-c", command}, folder.file("sipp.log"));
    }
    // Waits until sipp has bound its port; false at once when it ended.
    bool ready() {
        auto end = after_ms(10000);
        while (std::chrono::steady_clock::now() < end) {
            if (!free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port)) return true;
            if (sipp.wait_exit(0) >= 0) return false;
            pause_ms(10);
        }
        return false;
    }
    // The port of the exchange's T.38 answer, once sipp has written it; 0
    // when sipp ended or nothing came.
    int answer_port() {
        auto end = after_ms(30000);
        while (std::chrono::steady_clock::now() < end) {
            std::string text =
                run_command("cat '" + folder.file("t38_answer_port") + "' 2>/dev/null");
            if (!text.empty()) return atoi(text.c_str());
            if (sipp.wait_exit(0) >= 0) return 0;
            pause_ms(20);
        }
        return 0;
    }
    std::string log() { return run_command("cat '" + folder.path + "'/*.log"); }
};

// Runs the calling fax on the real clock: a tick every 20 ms, and what
// arrives in between handed over as it comes. False when it did not end
// within the seconds.
bool run_on_real_clock(calling_fax& f, int seconds) {
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + std::chrono::seconds(seconds);
    auto next = clock::now();
    while (!f.finished()) {
        if (clock::now() > end) return false;
        next += std::chrono::milliseconds(20);
        f.tick(false);
        for (;;) {
            int left = int(
                std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()).count());
            if (left <= 0) break;
            pollfd p{udp_socket(f.socket), POLLIN, 0};
            if (poll(&p, 1, left) > 0) f.take_arrived();
        }
        f.take_arrived();
    }
    return true;
}

std::string child(const std::string& line, const std::string& name) {
    size_t a = line.find("<" + name + ">");
    size_t b = line.find("</" + name + ">");
    if (a == std::string::npos || b == std::string::npos) return std::string();
    a += name.size() + 2;
    return b > a ? line.substr(a, b - a) : std::string();
}

// Either side calls: sipp, answered by the control half; or the exchange,
// answered by sipp.
struct call_case {
    const char* name;
    const char* scenario;
    bool exchange_calls;
};
const call_case call_cases[] = {
    {"sipp calls", "uac_fax_reinvite.xml", false},
    {"the exchange calls", "uas_fax_reinvite.xml", true},
};

TEST(fax_call_peer, ReInviteToT38ReceivesTheTwoPagesOfSpandsp) {
    for (const call_case& c : call_cases) {
        SCOPED_TRACE(c.name);
        temp_folder folder;
        std::string tiff = draw_fax_pages(folder);
        calling_fax f;
        // The control half answers sipp's call.
        int sip_port = free_loopback_port();
        harness h(
            {"--rules", std::string(source_dir()) + "/tests/sip/rules/callport_answered.rules",
             "--set", "ip_sip_udp_port=" + std::to_string(sip_port), "--set",
             "ip_sip_tcp_port=" + std::to_string(sip_port), "--set", "codec_preference=0 8",
             "--set", "packet_size=20", "--log", "5"},
            true, in_folder(folder.path));
        ASSERT_EQ(h.wait_for("READY"), "READY");
        fax_phone phone(folder, c.scenario, f.port(), c.exchange_calls ? 0 : sip_port);
        std::string call_id = "fax@call.test";
        if (c.exchange_calls) {
            ASSERT_TRUE(phone.ready()) << phone.log();
            std::string bob = "&lt;sip:bob@127.0.0.1:" + std::to_string(phone.port) + "&gt;";
            h.send("<sns:StartDialog><CallID>" + call_id + "</CallID><Domain>1</Domain><URI>" +
                   bob + "</URI><From>&quot;Alice&quot; &lt;sip:alice@127.0.0.1&gt;</From><To>" +
                   bob +
                   "</To><OutboundProxy></OutboundProxy><CodecLock>false</CodecLock>"
                   "</sns:StartDialog>");
            std::string answer = h.wait_for("CTRL <sns:DialogResponse>");
            ASSERT_NE(answer.find("<Code>200</Code>"), std::string::npos) << h.seen << phone.log();
        } else {
            std::string state = h.wait_for("CTRL <sns:GetDialogState>");
            ASSERT_FALSE(state.empty()) << h.seen << phone.log();
            call_id = child(state, "Call-ID");
        }

        int t38_port = phone.answer_port();
        ASSERT_GT(t38_port, 0) << h.seen << phone.log();
        adr_port exchange;
        adr_port_init(exchange, parse_ip_adr(str("127.0.0.1")), t38_port);
        f.send_to(exchange);
        f.start(tiff);
        ASSERT_TRUE(run_on_real_clock(f, 120)) << h.seen << phone.log();
        EXPECT_EQ(f.completion, T30_ERR_OK) << t30_completion_code_to_str(f.completion);
        EXPECT_EQ(f.pages, 2);

        std::string written = h.wait_for("CTRL <sns:FileWritten>");
        ASSERT_FALSE(written.empty()) << h.seen;
        EXPECT_EQ(child(written, "Message"), "2") << written;
        std::string file = child(written, "File");
        EXPECT_EQ(file.rfind("recordings/", 0), 0u) << written;
        EXPECT_NE(h.seen.find("Successfully received 2 FAX pages from +49 30 1234"),
                  std::string::npos)
            << h.seen;

        h.send("<sns:SetDialogState><CallID>" + call_id +
               "</CallID><StateCode>487</StateCode></sns:SetDialogState>");
        EXPECT_EQ(phone.sipp.wait_exit(30000), 0) << phone.log();

        std::string pdf = folder.file(file);
        EXPECT_NE(
            run_command("qpdf --check '" + pdf + "'").find("No syntax or stream encoding errors"),
            std::string::npos);
        std::string info = run_command("pdfinfo '" + pdf + "'");
        size_t pages = info.find("Pages:");
        ASSERT_NE(pages, std::string::npos) << info;
        EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 2) << info;
        EXPECT_EQ(pages_matching_drawn(folder, pdf), 2);
    }
}

}  // namespace media_fax_call_peer
}  // namespace
