// Pickup and listening at the running daemon: 201 (A) calls 202 (B); while
// B's sipp phone rings, 203 (C) takes the call with the pickup code, and
// B's phone is cancelled with the reason that the call was answered
// elsewhere; once B answers, C listens with the listen code when its
// permission names B and hears both parties, neither of whom hears C,
// and without it hears the code-unavailable prompt. Each phone streams a
// byte of its own, so the capture tells whose sound reaches whom.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/free_ports.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"
#include "tests/process/star_code_phones.h"

namespace {
namespace process_star_codes_pickup_peer {

using namespace daemon_fixture;

const unsigned a_byte = 0x9a, b_byte = 0xa5, c_byte = 0x8c;

// A call from A to B's phone running the scenario, captured with C's
// media ports.
struct two_party_call {
    int a_media = free_media_ports(), b_media = free_media_ports(), c_media = free_media_ports();
    media_capture capture;
    sipp_phone b;
    std::unique_ptr<sipp_phone> caller;
    two_party_call(code_daemon& d, const char* scenario, unsigned a_sound, unsigned b_sound)
        : capture({a_media, b_media, c_media}), b(d, "202", scenario, b_sound, 1, b_media) {
        EXPECT_TRUE(capture.probe()) << "tshark did not start";
        caller = std::make_unique<sipp_phone>(d, "201", "call_held", a_sound, "202", a_media);
    }
    sipp_phone& a() { return *caller; }
};

TEST(star_codes_pickup_peer, ringing_call_is_taken_with_the_pickup_code) {
    for (const char* code : {"*87202", "*87"}) {
        SCOPED_TRACE(code);
        code_daemon d({"", "", ""}, "<code_pickup>*87</code_pickup>");
        ASSERT_TRUE(d.ready) << d.log();
        two_party_call call(d, "uas_ring_taken", a_byte, b_byte);
        ASSERT_TRUE(call.b.ready() && call.a().ready()) << d.log();
        ASSERT_TRUE(eventually([&] { return call.b.saw("INVITE sip:"); })) << d.log();
        // Only a call that has rung for more than a second may be taken: the
        // pickup waits until it has.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(1500));

        sipp_phone c(d, "203", "call_answered", c_byte, code, call.c_media);
        ASSERT_TRUE(c.ready()) << d.log();
        EXPECT_EQ(c.finish(), 0) << c.trace() << d.log();
        // The regexp check of B's scenario fails the call on another reason.
        EXPECT_EQ(call.b.finish(), 0) << call.b.trace() << d.log();
        EXPECT_TRUE(call.b.saw("CANCEL sip:")) << call.b.trace();
        EXPECT_EQ(call.a().finish(), 0) << call.a().trace() << d.log();
        ASSERT_TRUE(call.capture.probe());
        EXPECT_GE(call.capture.rtp_packets_of_byte(call.c_media, a_byte), 50)
            << read_all(call.capture.output);
        EXPECT_GE(call.capture.rtp_packets_of_byte(call.a_media, c_byte), 50)
            << read_all(call.capture.output);
    }
}

// C listens to B's call. With the permission, C hears the party that
// streams a sound while the other is silent, and the silent one hears
// nothing of C's sound; without it, C hears the unavailable prompt and the
// exchange hangs up, leaving A and B's call as it was.
TEST(star_codes_pickup_peer, listening_needs_the_permission_and_stays_silent) {
    struct {
        const char* permission;
        unsigned a_sound, b_sound;
    } cases[] = {
        {"202", a_byte, silence_byte},
        {"202", silence_byte, b_byte},
        {"", a_byte, b_byte},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(std::string(t.permission) + (t.a_sound == silence_byte ? " B" : " A"));
        code_daemon d({"", "", std::string("<listen>") + t.permission + "</listen>"},
                      "<code_listen>*83</code_listen>");
        ASSERT_TRUE(d.ready) << d.log();
        two_party_call call(d, "uas_answer", t.a_sound, t.b_sound);
        ASSERT_TRUE(call.b.ready() && call.a().ready()) << d.log();
        ASSERT_TRUE(eventually([&] {
            return call.capture.rtp_packets_to(call.a_media) >= 10 &&
                   call.capture.rtp_packets_to(call.b_media) >= 10;
        })) << read_all(call.capture.output) << d.log();
        ASSERT_TRUE(call.capture.probe());
        size_t joined = call.capture.written();

        bool allowed = *t.permission != 0;
        sipp_phone c(d, "203", allowed ? "call_answered" : "call_held", c_byte, "*83202",
                     call.c_media);
        ASSERT_TRUE(c.ready()) << d.log();
        EXPECT_EQ(c.finish(), 0) << c.trace() << d.log();
        ASSERT_TRUE(call.capture.probe());
        if (allowed) {
            unsigned heard = t.a_sound == silence_byte ? t.b_sound : t.a_sound;
            // The party that streams hears the silent one, and nothing of C.
            int hearing_silence = t.a_sound == silence_byte ? call.b_media : call.a_media;
            EXPECT_GE(call.capture.rtp_packets_of_byte(call.c_media, heard, joined), 50)
                << read_all(call.capture.output) << d.log();
            EXPECT_EQ(call.capture.loud_rtp_packets_to(hearing_silence, joined), 0)
                << read_all(call.capture.output);
        } else {
            EXPECT_TRUE(c.saw("BYE sip:")) << c.trace();
            EXPECT_TRUE(d.log_has("Listen to 202 failed, permission denied")) << d.log();
            EXPECT_GE(call.capture.loud_rtp_packets_to(call.c_media, joined), 25)
                << read_all(call.capture.output);
            EXPECT_EQ(call.capture.rtp_packets_of_byte(call.c_media, t.a_sound, joined), 0);
            EXPECT_EQ(call.capture.rtp_packets_of_byte(call.c_media, t.b_sound, joined), 0);
        }
        // A and B are still connected.
        EXPECT_TRUE(call.a().running()) << call.a().trace();
        EXPECT_FALSE(call.a().saw("BYE sip:")) << call.a().trace();
    }
}

}  // namespace process_star_codes_pickup_peer
}  // namespace
