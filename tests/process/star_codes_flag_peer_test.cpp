// A service flag switched by phone at the running daemon: sipp phones call
// the flag's number 600 and key its PIN 1234 as RFC 2833 events; the right
// PIN flips the flag's state and the gong confirms it, three wrong PINs end
// the call, and a caller allowed without PIN switches it back.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"
#include "tests/process/star_code_phones.h"

namespace {
namespace process_star_codes_flag_peer {

using namespace daemon_fixture;

// Extensions 201 and 202; the flag 600 with the PIN 1234, which 202 may
// switch without it; the forwarding code *71.
struct flag_daemon : code_daemon {
    flag_daemon()
        : code_daemon({"", ""}, "<code_cfae>*71</code_cfae>",
                      {{"users/3.xml",
                        "<row><alias>3</alias><domain>1</domain><type>srvflags</type>"
                        "<id>1</id></row>"},
                       {"srvflags/1.xml",
                        "<row><state>false</state><pin>1234</pin><allow_ext>202</allow_ext>"
                        "</row>"},
                       {"user_alias/3.xml",
                        "<row><user>3</user><domain>1</domain><name>600</name></row>"}}) {}
    size_t flag_rows(const std::string& state) const {
        return rows("srvflags", "<state>" + state + "</state>");
    }
};

TEST(star_codes_flag_peer, pin_switches_the_flag_and_wrong_pins_end_the_call) {
    flag_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    ASSERT_EQ(d.flag_rows("false"), 1u);

    // Three wrong PINs: the exchange hangs up, the state stays. The last
    // wrong key ends the call while sipp may still play that key's event
    // file, so sipp's exit code does not tell.
    {
        sipp_phone caller(d, "201", "call_mailbox_wrong_pins", silence_byte, "600");
        ASSERT_TRUE(caller.ready()) << d.log();
        caller.finish();
        EXPECT_TRUE(caller.saw("BYE sip:")) << caller.trace() << d.log();
        EXPECT_TRUE(d.log_has("3 wrong PINs, call ended")) << d.log();
        EXPECT_EQ(d.flag_rows("false"), 1u) << d.log();
    }

    // The right PIN: the state flips, the gong is heard, the call ends.
    {
        sipp_phone caller(d, "201", "call_keys_1234", silence_byte, "600");
        ASSERT_TRUE(caller.ready()) << d.log();
        EXPECT_EQ(caller.finish(), 0) << caller.trace() << d.log();
        EXPECT_TRUE(caller.saw("BYE sip:")) << caller.trace();
        EXPECT_TRUE(eventually([&] { return d.flag_rows("true") == 1; })) << d.log();
    }

    // 202 switches it back without a PIN: only the gong is played, and
    // tshark hears it. The phone streams (silence) from the answer on, as
    // phones do, and keys nothing over the gong.
    {
        int media = free_media_ports();
        media_capture capture({media});
        ASSERT_TRUE(capture.probe()) << "tshark did not start";
        sipp_phone caller(d, "202", "call_held", silence_byte, "600", media);
        ASSERT_TRUE(caller.ready()) << d.log();
        EXPECT_EQ(caller.finish(), 0) << caller.trace() << d.log();
        EXPECT_TRUE(caller.saw("BYE sip:")) << caller.trace();
        EXPECT_TRUE(eventually([&] { return d.flag_rows("false") == 1; })) << d.log();
        ASSERT_TRUE(capture.probe());
        // The gong is 0.8 s; on a loaded machine the capture has shown as
        // few as five of its packets, so any few of them count.
        EXPECT_GE(capture.loud_rtp_packets_to(media), 3)
            << read_all(capture.output) << d.log() << caller.trace();
    }
}

// Keys that stop coming: a PIN begun at the flag, and a forwarding
// destination begun after *71 (its comfort noise loops and never ends by
// itself), both at once; after the waiting time of 20 seconds the exchange
// hangs up, and nothing changed.
TEST(star_codes_flag_peer, keys_that_stop_coming_end_the_call) {
    flag_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    sipp_phone pin(d, "201", "call_ivr_key_ended", silence_byte, "600");
    sipp_phone destination(d, "201", "call_ivr_key_ended", silence_byte, "*71");
    ASSERT_TRUE(pin.ready() && destination.ready()) << d.log();
    for (sipp_phone* caller : {&pin, &destination}) {
        EXPECT_EQ(caller->finish(), 0) << caller->trace() << d.log();
        double answered = message_time(caller->trace(), "SIP/2.0 200 ");
        double ended = message_time(caller->trace(), "BYE sip:");
        ASSERT_GE(answered, 0) << caller->trace();
        ASSERT_GE(ended, 0) << caller->trace();
        if (ended < answered) ended += 24 * 3600;  // past midnight
        EXPECT_GE(ended - answered, 19) << caller->trace();
    }
    EXPECT_TRUE(d.log_has("no PIN keyed, call ended")) << d.log();
    EXPECT_TRUE(d.log_has("no keys for cfae1, call ended")) << d.log();
    EXPECT_EQ(d.flag_rows("false"), 1u) << d.log();
    EXPECT_EQ(d.rows("extensions", "<cfa>"), 0u) << d.log();
}

}  // namespace process_star_codes_flag_peer
}  // namespace
