// Syslog lines reach a UDP listener (python3) on loopback over IPv4 and IPv6
// in the BSD form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_memory.h"
#include "base/log_writer.h"
#include "net/syslog.h"
#include "support/hex.h"

namespace {
namespace net_syslog_peer {

// A receiver that prints its port, then one hex line per datagram until it
// gets one that starts with "<133>" and ends in "END " or five seconds pass.
const char* receiver_script =
    "import socket, sys\n"
    "family = socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET\n"
    "s = socket.socket(family, socket.SOCK_DGRAM)\n"
    "s.bind((sys.argv[1], 0))\n"
    "s.settimeout(5)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "while True:\n"
    "    try:\n"
    "        data = s.recv(65536)\n"
    "    except socket.timeout:\n"
    "        break\n"
    "    print(data.hex(), flush=True)\n"
    "    if data.endswith(b'END '):\n"
    "        break\n";

// Each step of the constructor depends on the one before it, and a failure leaves port at 0, so a
// test checks the port before it sends anything. The object owns the child process and the
// temporary directory until it is destroyed.
struct receiver {
    FILE* pipe = nullptr;
    std::string script;
    int port = 0;

    explicit receiver(const char* address) {
        char dir[] = "/tmp/syslog_peer_XXXXXX";
        if (!mkdtemp(dir)) return;
        script = std::string(dir) + "/receiver.py";
        FILE* f = fopen(script.c_str(), "w");
        if (!f) return;
        fputs(receiver_script, f);
        fclose(f);
        pipe = popen(("python3 " + script + " " + address).c_str(), "r");
        char line[64];
        // Blocks until the script has bound its socket and printed the port. From then on the
        // kernel queues datagrams, so a test may send at once even if the script has not reached
        // recv yet. If python3 cannot start, the pipe ends without a line and port stays 0.
        if (pipe && fgets(line, sizeof line, pipe)) port = atoi(line);
    }
    ~receiver() {
        // pclose waits for the script to exit. After an early ASSERT no end marker was sent, so
        // this can last until the script's receive timeout.
        if (pipe) pclose(pipe);
        unlink(script.c_str());
        // The directory can go only once the script file is gone. If mkdtemp failed, script is
        // empty and both calls get an empty path, which fails without effect.
        rmdir(script.substr(0, script.rfind('/')).c_str());
    }
    // Every datagram until the end marker, as bytes.
    std::vector<std::string> datagrams() {
        std::vector<std::string> out;
        std::string line;
        int c;
        // The pipe reaches its end when the script exits, so this call returns only after the end
        // marker or the timeout. Send everything, the marker last, before calling it.
        while (pipe && (c = fgetc(pipe)) != EOF) {
            if (c != '\n') {
                line += char(c);
                continue;
            }
            std::string bytes;
            // Two hex digits make one byte: "3c31" gives "<" and then "1". The hex form keeps a
            // newline inside a datagram from splitting it in two.
            for (size_t i = 0; i + 1 < line.size(); i += 2)
                bytes += char(std::stoi(line.substr(i, 2), nullptr, 16));
            out.push_back(bytes);
            line.clear();
        }
        return out;
    }
};

// Months count from zero, so this is "Jan 05 09:03:07"; the one-digit values show the zero
// padding.
tm entry_time() {
    tm t{};
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 7;
    return t;
}

TEST(syslog_peer, lines_reach_an_ipv4_listener) {
    receiver peer("127.0.0.1");
    ASSERT_GT(peer.port, 0);
    std::string target = "127.0.0.1:" + std::to_string(peer.port);
    syslog_client client;
    tm t = entry_time();
    syslog_send(client, 5, "before any target", "", t);  // disabled: nothing
    syslog_configure(client, target.c_str());
    // Taken from the client, so that the expected lines hold on whatever machine runs the test.
    std::string host = text_of(syslog_host(client));
    syslog_send(client, 5, "call from 100 to 200", "", t);
    syslog_send(client, 8, "debug", "INVITE sip:200@example.com SIP/2.0", t);
    syslog_send(client, 0, "fatal", "", t);
    // The limit of 1024 bytes covers the whole line, header included. Priority, time and the
    // spaces take 22 bytes, so with a host name of 4 characters 998 of the 2000 remain.
    std::string long_message(2000, 'x');
    syslog_send(client, 5, long_message.c_str(), "", t);
    syslog_configure(client, "");
    syslog_send(client, 5, "while disabled", "", t);
    syslog_configure(client, target.c_str());
    // The empty last text still gets its separating space, so the line ends in "END ", which is
    // what stops the script. It has to go out while a target is set.
    syslog_send(client, 5, "END", "", t);

    std::vector<std::string> got = peer.datagrams();
    std::string stamp = "Jan 05 09:03:07 " + host + " ";
    std::string long_line = "<133>" + stamp + long_message + " ";
    // The whole list is compared, so a line sent before the first target or while disabled would
    // show up as an extra element.
    std::vector<std::string> expected = {
        "<133>" + stamp + "call from 100 to 200 ",
        "<135>" + stamp + "debug INVITE sip:200@example.com SIP/2.0",
        "<128>" + stamp + "fatal ",
        long_line.substr(0, 1024),
        "<133>" + stamp + "END ",
    };
    EXPECT_EQ(got, expected);
}

TEST(syslog_peer, lines_reach_an_ipv6_listener) {
    receiver peer("::1");
    ASSERT_GT(peer.port, 0);
    syslog_client client;
    syslog_configure(client, ("[::1]:" + std::to_string(peer.port)).c_str());
    tm t = entry_time();
    syslog_send(client, 6, "END", "", t);
    std::vector<std::string> got = peer.datagrams();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "<133>Jan 05 09:03:07 " + text_of(syslog_host(client)) + " END ");
}

// The log writer hands its entries to the process-wide sender once that is
// installed; the target comes from the logging module's setter.
TEST(syslog_peer, log_writer_entries_arrive) {
    receiver peer("127.0.0.1");
    ASSERT_GT(peer.port, 0);
    install_system_syslog();
    EXPECT_FALSE(log_syslog_enabled());
    set_syslog_target(("127.0.0.1:" + std::to_string(peer.port)).c_str());
    EXPECT_TRUE(log_syslog_enabled());
    log_entry entry;
    // Level 1 gives priority 129. The script looks only at the last four bytes, so the marker
    // works with this priority too.
    entry.level = 1;
    entry.category = LOG_SIP;
    entry.time = 1700000000000ull;
    entry.message = "END";
    log_writer_state writer;
    log_writer_write_entry(writer, entry, str_empty);
    // The target belongs to the whole process; clearing it keeps later tests from sending to this
    // listener.
    set_syslog_target("");
    EXPECT_FALSE(log_syslog_enabled());

    // The entry holds milliseconds, so 1700000000000 becomes second 1700000000. The line carries
    // local time, hence localtime_r, and the result does not depend on the time zone of the
    // machine.
    time_t second = time_t(entry.time / 1000);
    tm local{};
    localtime_r(&second, &local);
    std::vector<std::string> got = peer.datagrams();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "<129>" + text_of(syslog_timestamp(local)) + " " +
                          text_of(syslog_host(system_syslog)) + " END ");
}

}  // namespace net_syslog_peer
}  // namespace
