// Call park at the running daemon: 201 (A) calls 202 (B), whose sipp phone
// answers; B parks the call on the orbit 701 with the park code from a
// second call, and A hears the music on hold with no BYE; 203 (C) takes
// the call out with the retrieve code and the orbit and talks with A; with
// a reminder and nobody retrieving, B's phone rings again. Each phone
// streams a byte of its own, so the capture tells whose sound reaches whom.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"
#include "tests/process/star_code_phones.h"

namespace {
namespace process_star_codes_park_peer {

using namespace daemon_fixture;

const unsigned a_byte = 0x9a, b_byte = 0xa5, c_byte = 0x8c;

// Extensions 201 to 203 and the orbit 701 with the reminder given.
struct park_daemon : code_daemon {
    explicit park_daemon(const std::string& reminder)
        : code_daemon({"", "", ""}, "<code_park>*85</code_park><code_retrieve>*86</code_retrieve>",
                      {{"users/4.xml",
                        "<row><alias>4</alias><domain>1</domain><type>orbits</type><id>1</id></row>"},
                       {"orbits/1.xml", "<row><reminder>" + reminder + "</reminder></row>"},
                       {"user_alias/4.xml",
                        "<row><user>4</user><domain>1</domain><name>701</name></row>"}}) {}
};

// The call of A to B, answered, with B's sound reaching A.
struct parked_call {
    int a_media = free_media_ports();
    media_capture capture;
    sipp_phone b;
    std::unique_ptr<sipp_phone> caller;
    parked_call(park_daemon& d, int calls_of_b, int c_media)
        : capture({a_media, c_media}), b(d, "202", "uas_answer", b_byte, calls_of_b) {
        EXPECT_TRUE(capture.probe()) << "tshark did not start";
        caller = std::make_unique<sipp_phone>(d, "201", "call_held", a_byte, "202", a_media);
    }
    sipp_phone& a() { return *caller; }
    bool connected() {
        return eventually([&] { return capture.rtp_packets_of_byte(a_media, b_byte) >= 10; });
    }
    // B parks A on 701 from a second call: the exchange confirms and hangs
    // up, and B's phone gets the BYE of the parked call.
    bool park(park_daemon& d) {
        sipp_phone parker(d, "202", "call_held", silence_byte, "*85701");
        int code = parker.finish();
        EXPECT_EQ(code, 0) << parker.trace() << d.log();
        EXPECT_TRUE(parker.saw("BYE sip:")) << parker.trace();
        return code == 0 && eventually([&] { return b.saw("BYE sip:"); });
    }
};

TEST(star_codes_park_peer, parked_call_hears_music_and_is_retrieved) {
    park_daemon d("false");
    ASSERT_TRUE(d.ready) << d.log();
    int c_media = free_media_ports();
    parked_call call(d, 1, c_media);
    ASSERT_TRUE(call.b.ready() && call.a().ready()) << d.log();
    ASSERT_TRUE(call.connected()) << read_all(call.capture.output) << d.log();

    // An orbit that does not exist: the park fails, told by its prompt, and
    // the call of A and B goes on.
    {
        sipp_phone parker(d, "202", "call_held", silence_byte, "*85799", c_media);
        EXPECT_EQ(parker.finish(), 0) << parker.trace() << d.log();
        EXPECT_TRUE(parker.saw("BYE sip:")) << parker.trace();
        ASSERT_TRUE(call.capture.probe());
        EXPECT_GE(call.capture.loud_rtp_packets_to(c_media), 25) << read_all(call.capture.output);
        size_t failed = call.capture.written();
        EXPECT_TRUE(eventually([&] {
            return call.capture.rtp_packets_of_byte(call.a_media, b_byte, failed) >= 25;
        })) << read_all(call.capture.output) << d.log();
        EXPECT_FALSE(call.b.saw("BYE sip:")) << call.b.trace();
    }

    ASSERT_TRUE(call.park(d)) << call.b.trace() << d.log();
    EXPECT_EQ(call.b.finish(), 0) << call.b.trace();
    EXPECT_TRUE(d.log_has("Parking call on orbit 701")) << d.log();

    // Parked: the music goes on for a second and more, and A keeps its call.
    ASSERT_TRUE(call.capture.probe());
    size_t parked = call.capture.written();
    EXPECT_TRUE(eventually([&] {
        return call.capture.loud_rtp_packets_to(call.a_media, parked) >= 60;
    })) << read_all(call.capture.output);
    EXPECT_TRUE(call.a().running()) << call.a().trace();
    EXPECT_FALSE(call.a().saw("BYE sip:")) << call.a().trace();

    // C retrieves it and talks with A for three seconds, then hangs up,
    // which ends A's call too.
    sipp_phone c(d, "203", "call_answered", c_byte, "*86701", c_media);
    ASSERT_TRUE(c.ready()) << d.log();
    EXPECT_EQ(c.finish(), 0) << c.trace() << d.log();
    EXPECT_EQ(call.a().finish(), 0) << call.a().trace() << d.log();
    ASSERT_TRUE(call.capture.probe());
    EXPECT_GE(call.capture.rtp_packets_of_byte(c_media, a_byte), 50)
        << read_all(call.capture.output);
    EXPECT_GE(call.capture.rtp_packets_of_byte(call.a_media, c_byte, parked), 50)
        << read_all(call.capture.output);
}

// Reminder after five seconds: nobody retrieves, so B's phone rings again
// about five seconds after the park, answers, and A hears B once more.
TEST(star_codes_park_peer, reminder_rings_the_parker_again) {
    park_daemon d("5");
    ASSERT_TRUE(d.ready) << d.log();
    parked_call call(d, 2, free_media_ports());
    ASSERT_TRUE(call.b.ready() && call.a().ready()) << d.log();
    ASSERT_TRUE(call.connected()) << read_all(call.capture.output) << d.log();
    ASSERT_TRUE(call.park(d)) << call.b.trace() << d.log();

    // The times of B's messages: the BYE of the parked call, and the INVITE
    // that follows it.
    ASSERT_TRUE(eventually([&] { return call.b.calls() == 2; })) << call.b.trace() << d.log();
    std::string rung = call.b.trace();
    size_t bye = rung.find("\nBYE sip:");
    ASSERT_NE(bye, std::string::npos) << rung;
    double parked = message_time(rung, "BYE sip:"),
           again = message_time(rung.substr(bye), "INVITE sip:");
    ASSERT_GE(parked, 0) << rung;
    ASSERT_GE(again, 0) << rung;
    if (again < parked) again += 24 * 3600;  // past midnight
    EXPECT_GE(again - parked, 4.5) << rung;
    EXPECT_LT(again - parked, 10) << rung;
    EXPECT_TRUE(d.log_has("Park reminder")) << d.log();

    ASSERT_TRUE(call.capture.probe());
    size_t answered = call.capture.written();
    EXPECT_TRUE(eventually([&] {
        return call.capture.rtp_packets_of_byte(call.a_media, b_byte, answered) >= 25;
    })) << read_all(call.capture.output) << d.log();
    EXPECT_FALSE(call.a().saw("BYE sip:")) << call.a().trace();
}

}  // namespace process_star_codes_park_peer
}  // namespace
