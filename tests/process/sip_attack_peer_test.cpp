// The daemon's SIP ports under attack from loopback addresses, driven by a
// python3 probe: one address that opens hundreds of idle TCP connections and
// TLS connections that never finish their handshake keeps only its share and
// shuts nobody else out, and what it kept is closed once idle; a REGISTER
// flood from several addresses leaves a sipp phone on another one answered
// within a second, with the daemon's memory bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/sanitizers.h"
#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_sip_attack_peer {

using namespace daemon_fixture;

// A sanitizer's daemon answers a few times slower, and its memory holds the
// sanitizer's own quarantine: its flood is slower, and its memory is not
// measured.
// ThreadSanitizer's daemon is slower still.
#if KORVANE_UNDER_TSAN
constexpr bool sanitized = true;
constexpr int flood_rate = 400;
#elif KORVANE_UNDER_ASAN
constexpr bool sanitized = true;
constexpr int flood_rate = 4000;
#else
constexpr bool sanitized = false;
constexpr int flood_rate = 20000;
#endif

std::string probe_command(const std::string& arguments) {
    return "timeout 150 python3 " + std::string(source_dir()) +
           "/tests/process/sip_attack_probe.py " + arguments;
}

// A number of the probe's one-line JSON answer, -1 when it is missing.
double json_number(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\": ");
    if (at == std::string::npos) return -1;
    return std::stod(json.substr(at + name.size() + 4));
}

// The daemon's resident memory in kB.
long resident_kb(pid_t pid) {
    std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

TEST(sip_attack_peer, one_address_cannot_shut_others_out_of_tcp_or_tls) {
    int tcp = free_port(), tls = free_port();
    std::string settings = "<ip_sip_tcp_port>127.0.0.1:" + std::to_string(tcp) +
                           "</ip_sip_tcp_port><ip_sip_tls_port>127.0.0.1:" + std::to_string(tls) +
                           "</ip_sip_tls_port>";
    sip_daemon d(settings, {"<password>pw-201-secret</password>"});
    ASSERT_TRUE(d.ready) << d.log();
    ASSERT_TRUE(eventually([&] {
        return !free_ports_detail::bindable(AF_INET, SOCK_STREAM, tcp) &&
               !free_ports_detail::bindable(AF_INET, SOCK_STREAM, tls);
    })) << d.log();

    std::string out = run_command(probe_command("lockout 127.0.0.1 " + std::to_string(tcp) + " " +
                                                std::to_string(tls) + " 127.0.0.2 127.0.0.3 256"));
    // Of tcpcon_sip (256) an address holds a quarter.
    double kept = json_number(out, "kept_tcp") + json_number(out, "kept_tls");
    // Which of the two listeners the daemon serves first decides how the
    // share is split: a slow daemon may fill it from one listener alone.
    EXPECT_GT(kept, 0) << out;
    EXPECT_LE(kept, 64) << out;
    bool tls_kept = json_number(out, "kept_tls") > 0;
    // The other address is answered over both: the challenge of extension 201.
    EXPECT_EQ(json_number(out, "tcp_answer"), 401) << out << d.log();
    EXPECT_EQ(json_number(out, "tls_answer"), 401) << out << d.log();
    // The handshakes that never finish end after 10 s, the idle connections
    // after 30 s without a complete message.
    EXPECT_EQ(json_number(out, "still_open"), 0) << out;
    if (tls_kept) {
        EXPECT_GE(json_number(out, "tls_closed_after"), 9) << out;
        EXPECT_LT(json_number(out, "tls_closed_after"), 25) << out;
    }
    EXPECT_GE(json_number(out, "tcp_closed_after"), 29) << out;
    EXPECT_LT(json_number(out, "tcp_closed_after"), 60) << out;
    std::string log = d.log();
    EXPECT_NE(log.find("SIP: Too many connections from one address ("), std::string::npos) << log;
    if (tls_kept) {
        EXPECT_NE(log.find("not done within 10 s"), std::string::npos);
    }
    EXPECT_NE(log.find("brought no message for 30 s"), std::string::npos);
}

TEST(sip_attack_peer, register_flood_leaves_a_phone_answered_within_a_second) {
    // Logged as a daemon in service is, not every message.
    std::string quiet;
    for (const char* c : {"general", "sip", "app", "soap", "trunk", "register"})
        quiet += std::string("<log_event_") + c + ">4</log_event_" + c + ">";
    sip_daemon d(quiet, {"<password>pw-201-secret</password>"});
    ASSERT_TRUE(d.ready) << d.log();
    long before = resident_kb(d.child);
    ASSERT_GT(before, 0);

    std::string flood_out = d.dir.path + "/flood.json";
    int rate = flood_rate;
    auto flood = std::make_unique<background_command>(probe_command(
        "flood 127.0.0.1 " + std::to_string(d.sip) + " 8 " + std::to_string(rate) +
        " 127.0.0.10 127.0.0.11 127.0.0.12 127.0.0.13 > " + flood_out));
    // The flood is under way once the registrar challenges without state.
    ASSERT_TRUE(eventually([&] { return d.log_has("Registrar: Under load"); })) << d.log();

    std::atomic<bool> done{false};
    long peak = before;
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, resident_kb(d.child));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    int phone_port = free_loopback_port();
    std::string trace = d.trace_path("phone", phone_port);
    std::string phone = "cd " + d.dir.path + " && timeout 60 sipp -sf " +
                        std::string(source_dir()) +
                        "/tests/process/sipp/register_answered_in_time.xml -t u1 -key user 201 "
                        "-au 201 -ap pw-201-secret -m 8 -l 1 -r 1 -nostdin -i 127.0.0.20 -p " +
                        std::to_string(phone_port) + " -trace_err -error_file " + trace +
                        " 127.0.0.1:" + std::to_string(d.sip) + " >/dev/null 2>&1; echo $?";
    int code = atoi(run_command(phone).c_str());
    bool flood_ended = flood->ended();
    done = true;
    sampler.join();
    EXPECT_EQ(code, 0) << read_all(trace) << read_all(flood_out);
    ASSERT_TRUE(flood_ended);
    std::string result = read_all(flood_out);
    EXPECT_GT(json_number(result, "sent"), rate * 5) << result;
    EXPECT_NE(result.find("\"401\": "), std::string::npos) << result;
    if (!sanitized) {
        EXPECT_LT(peak - before, 100 * 1024) << "kB before " << before << ", peak " << peak;
    }
    EXPECT_TRUE(d.log_has("Registrar: Under load, new registrations are challenged without state"));
}

}  // namespace process_sip_attack_peer
}  // namespace
