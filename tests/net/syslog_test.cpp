// The pieces of a syslog line, and how a target is taken over by the
// sending side.
#include "net/syslog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/log_memory.h"
#include "base/mutex.h"
#include "support/hex.h"
#include "support/log_capture.h"

namespace {
namespace net_syslog {

TEST(syslog, priority_from_level) {
    // The number is facility * 8 plus a severity from 0 to 7. Levels above 5 are squeezed into
    // that range: 6 counts as 5, 7 as 6, and 8 and 9 as 7, so facility 16 with level 8 gives 128 +
    // 7 = 135. In the text 3 and 9 are padded to three digits, while zero is a single digit.
    struct {
        int facility, level;
        const char* text;
    } cases[] = {
        {16, 0, "<128>"}, {16, 4, "<132>"}, {16, 5, "<133>"}, {16, 6, "<133>"}, {16, 7, "<134>"},
        {16, 8, "<135>"}, {16, 9, "<135>"}, {0, 0, "<0>"},    {0, 3, "<003>"},  {1, 1, "<009>"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(syslog_priority(c.facility, c.level)), c.text)
            << c.facility << "/" << c.level;
}

TEST(syslog, timestamp) {
    struct {
        int month, day, hour, minute, second;
        const char* text;
    } cases[] = {
        {0, 5, 9, 3, 7, "Jan 05 09:03:07"},
        {11, 31, 23, 59, 59, "Dec 31 23:59:59"},
        {12, 1, 0, 0, 0, "Jan 01 00:00:00"},  // a month out of range writes Jan
        {-1, 1, 0, 0, 0, "Jan 01 00:00:00"},
    };
    for (auto& c : cases) {
        tm t{};
        t.tm_mon = c.month;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(text_of(syslog_timestamp(t)), c.text);
    }
}

// syslog_configure only records the target; the sending side opens and aims
// the socket before its next line.
TEST(syslog, target_is_applied_by_the_sender) {
    // bytes is the length of the binary address, 4 for IPv4 and 16 for IPv6. A port that is
    // absent, zero or not a number becomes 514, and blanks around the address and the port are
    // ignored. An IPv6 address stands in brackets, which keeps its colons apart from the one
    // before the port.
    struct {
        const char* target;
        int bytes;
        int port;
    } cases[] = {
        {"192.0.2.10", 4, 514},        {"192.0.2.10:1514", 4, 1514},   {" 192.0.2.10 : 0 ", 4, 514},
        {"192.0.2.10:syslog", 4, 514}, {"[2001:db8::1]:600", 16, 600},
    };
    for (auto& c : cases) {
        syslog_client client;
        syslog_configure(client, c.target);
        EXPECT_TRUE(syslog_is_enabled(client)) << c.target;
        EXPECT_FALSE(udp_is_open(client.socket)) << c.target;
        EXPECT_FALSE(str_is_empty(syslog_host(client)));
        tm t{};
        syslog_send(client, 5, "m", "", t);
        // An ASSERT, because the checks below read through the socket's body. They look only at
        // the client's own state, so no listener has to exist at these addresses.
        ASSERT_TRUE(udp_is_open(client.socket)) << c.target;
        EXPECT_EQ(str_length(client.socket.body->destination.ip), c.bytes) << c.target;
        EXPECT_EQ(client.socket.body->destination.port, c.port) << c.target;
        EXPECT_EQ(client.socket.body->ipv6, c.bytes == 16) << c.target;

        syslog_configure(client, "");
        EXPECT_FALSE(syslog_is_enabled(client));
        EXPECT_TRUE(udp_is_open(client.socket));  // the socket stays as it was
    }
}

// Targets change on the control half while the log writer sends.
TEST(syslog, target_changes_while_the_writer_sends) {
    // Changed while only this thread runs: before the writer starts, and back again after the
    // join.
    single_threaded = false;
    syslog_client client;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        tm t{};
        while (!done)
            syslog_send(client, 5, "line", "", t);
    });
    // The list switches between IPv4, disabled and IPv6, so the writer meets changes of address
    // family as well as pauses.
    const char* targets[] = {"127.0.0.1:9", "", "[::1]:9", "127.0.0.1"};
    for (int i = 0; i < 400; i++)
        syslog_configure(client, targets[i % 4]);
    done = true;
    writer.join();
    single_threaded = true;
    tm t{};
    // The writer may have stopped before it saw the last target. Since configuring only records
    // it, one more send is needed to bring the socket up to date.
    syslog_send(client, 5, "line", "", t);
    EXPECT_TRUE(syslog_is_enabled(client));
    EXPECT_EQ(client.socket.body->destination.port, 514);
}

TEST(syslog, logs_changes_of_the_target) {
    logging_active = true;
    set_log_level(LOG_APP, "7");
    set_log_max_entries(-1);
    // Comes before the client is configured, so that the list read below holds the lines of both
    // changes.
    restart_log_capture();
    syslog_client client;
    syslog_configure(client, "192.0.2.10:1514");
    syslog_configure(client, "");
    std::vector<std::string> lines;
    // The lock covers the walk over the shared entries. The texts are copied into strings of their
    // own, so the comparison can wait until it is released.
    mutex_lock(log_mutex, "logs_changes_of_the_target", 1);
    for (const log_entry& e : get_log_entries().entries)
        lines.push_back(text_of(e.message));
    mutex_unlock(log_mutex, "logs_changes_of_the_target", 2);
    logging_active = false;
    std::vector<std::string> expected = {"syslog messages will be sent to 192.0.2.10:1514",
                                         "syslog is disabled on the PBX"};
    EXPECT_EQ(lines, expected);
}

}  // namespace net_syslog
}  // namespace
