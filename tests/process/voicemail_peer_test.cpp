// A caller leaves a message in a mailbox of the running daemon: a sipp
// phone of another extension dials the mailbox prefix and the extension,
// waits out the greeting and the beep and speaks A-law audio; the message
// is stored as a GSM WAV file of 8 kHz mono, its row names the caller's
// Call-ID, the owner's message-waiting state counts it, and aiosmtpd gets
// the message by mail. The owner then
// calls the mailbox, types the PIN and saves the message with RFC 2833 keys.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {

using namespace daemon_fixture;

TEST(voicemail_peer, a_caller_leaves_a_message) {
    sip_daemon d(
        "",
        {"<password>pw-201-secret</password>",
         "<password>pw-202-secret</password><mb_pin>1234</mb_pin><name_use>true</name_use>"},
        "<mb_prefix>8</mb_prefix>");
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp(
        "call_deposit.xml", port,
        "-s 8202 -key user 201 -au 201 -ap pw-201-secret -mp " + std::to_string(free_media_ports()),
        d.trace_path("deposit", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    std::string call_id = sip_call_id(trace);
    ASSERT_FALSE(call_id.empty()) << trace;

    // The stored message: a "vmail" row of extension 202 (user row 2) with
    // the caller's Call-ID, once the server half reported its file.
    ASSERT_TRUE(eventually([&] { return d.rows("messages", "<avail>true</avail>") == 1; }))
        << d.log();
    auto rows = rows_holding(d.dir.path + "/messages", "<type>vmail</type>");
    ASSERT_EQ(rows.size(), 1u) << d.log();
    const std::string& row = rows[0].second;
    EXPECT_NE(row.find("<user>2</user>"), std::string::npos) << row;
    EXPECT_NE(row.find("<callid>" + call_id + "</callid>"), std::string::npos) << row;
    size_t at = row.find("<filename>"), end = row.find("</filename>");
    ASSERT_NE(at, std::string::npos) << row;
    std::string file = d.dir.path + "/" + row.substr(at + 10, end - at - 10);
    std::string info = run_command("soxi " + file + " 2>&1");
    EXPECT_NE(info.find("GSM"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    double seconds = atof(run_command("soxi -D " + file).c_str());
    EXPECT_GT(seconds, 3.5) << info;
    EXPECT_LT(seconds, 9.0) << info;
    EXPECT_TRUE(eventually([&] {
        return d.rows("extensions", "<vm_indicator>1/0 (0/0)</vm_indicator>") == 1;
    })) << d.log();

    port = free_loopback_port();
    code = d.run_sipp(
        "call_retrieve.xml", port,
        "-s 8202 -key user 202 -au 202 -ap pw-202-secret -mp " + std::to_string(free_media_ports()),
        d.trace_path("retrieve", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_TRUE(eventually([&] {
        return d.rows("extensions", "<vm_indicator>0/1 (0/0)</vm_indicator>") == 1;
    })) << d.log();
    EXPECT_EQ(d.rows("messages", "<new>false</new>"), 1u) << d.log();
}

// Three wrong PINs end the call: the daemon hangs up and logs it.
TEST(voicemail_peer, wrong_pins_end_the_call) {
    sip_daemon d("", {"<password>pw-201-secret</password><mb_pin>9876</mb_pin>"},
                 "<mb_prefix>8</mb_prefix>");
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp(
        "call_mailbox_wrong_pins.xml", port,
        "-s 8201 -key user 201 -au 201 -ap pw-201-secret -mp " + std::to_string(free_media_ports()),
        d.trace_path("wrong-pins", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_TRUE(d.log_has("User 201@example.com failed 2 times trying to access the mailbox"))
        << d.log();
}

}  // namespace
