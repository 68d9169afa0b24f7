// The media timer's audit and its expiries with their reasons and mails,
// the erasing after the forced clean-up, the maximum duration, preemption
// for load and the RTCP BYE.
#include "media/media_timers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/link/posted_bodies.h"
#include "tests/media/rtp_fixture.h"

namespace {
namespace media_media_timers {

// In nanoseconds, the unit of time_ns, so ages can be written as 10 * second.
const time_ns second = 1000000000LL;

// The tests call the expiry functions directly instead of waiting for timers. They move the port's
// time stamps into the past to choose what the timer finds.
class media_timers : public rtp_engine_test {
  protected:
    void SetUp() override {
        rtp_engine_test::SetUp();
        // Drops messages posted during set-up, which body_of_next() would otherwise return first.
        drain();
    }

    std::string line(const call_port& port, const std::string& text) {
        return "Port " + std::to_string(port.number) + ": " + text;
    }
};

TEST_F(media_timers, media_that_keeps_coming_moves_the_expiry) {
    call_port& port = port_in_use("audit@test");
    port.rtp_timeout = 30;
    // With a timeout of 30 seconds and the last packet 10 seconds ago, 20 seconds remain. The
    // checks accept 19 as well, since a little time passes before the timer is read.
    port.last_rtp_time = time_ns_now() - 10 * second;
    restart_log_capture();
    media_timer_expired(port.number);
    ASSERT_TRUE(timeout_is_armed(port.rtp_timer));
    int64_t left = timeout_remaining_seconds(port.rtp_timer);
    EXPECT_GE(left, 19);
    EXPECT_LE(left, 20);
    // The whole list is compared, so any further line, such as a timeout notice, would fail the
    // test.
    EXPECT_EQ(captured_log_lines(), (std::vector<std::string>{line(port, "Media activity audit")}));
    EXPECT_TRUE(str_is_empty(port.disconnect_cause));

    // Video or fax keeps a port without audio going.
    port.last_rtp_time = 0;
    // last_rtp_time is 0, meaning no audio at all, so only this stamp can keep the call alive.
    port.last_other_media_time = time_ns_now() - 5 * second;
    media_timer_expired(port.number);
    EXPECT_TRUE(str_is_empty(port.disconnect_cause));
    // The expiry armed the timer again; it is cleared so that it does not outlast the test.
    clear(port.rtp_timer);
}

TEST_F(media_timers, expiry_reasons_and_mails) {
    // Each row selects one outcome. A busy tone wins over missing media, zero packets sent turns
    // "nomedia" into "oneway", and a fax call or an unanswered call gets neither a cause nor a BYE
    // reason. Only "nomedia" and "oneway" send a mail.
    const struct {
        const char* name;
        bool busy, connected, fax;
        unsigned sent;
        const char* cause;
        const char* bye_reason;
        const char* log;
        const char* mail;
    } cases[] = {
        {"busy tone", true, true, false, 5, "busy", "Preemption;cause=3;text=\"Busy Tone\"",
         "Hangup tone detected on call from alice to bob", nullptr},
        {"far end silent", false, true, false, 5, "nomedia",
         "Preemption;cause=3;text=\"No Media\"", "RTP timeout", "RTP timeout"},
        {"nothing ever sent", false, true, false, 0, "oneway",
         "Preemption;cause=3;text=\"Media Timeout\"", "Unconnected call", "Unconnected call"},
        {"fax call", false, true, true, 5, "", "",
         "Looks like a fax call. Need not generate the RTP hangup email for this...", nullptr},
        {"never answered", false, false, false, 5, "", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        call_port& port = port_in_use(c.name);
        port.from = sip_address(str("<sip:alice@example.com>"));
        port.to = sip_address(str("<sip:bob@example.com>"));
        port.rtp_timeout = 20;
        port.busy_detector.busy = c.busy;
        // A connect time of 0 marks a call that was never answered.
        port.connect_time = c.connected ? time_ns_now() : 0;
        port.packets_sent = c.sent;
        port.packets_received = 7;
        port.send_active = 1;
        // A running fax receiver: its identity is set.
        port.fax.get()->local_id = str(c.fax ? " " : "");
        restart_log_capture();
        // Empties the queue, so the body read below can come only from this expiry.
        drain();
        media_timer_expired(port.number);
        EXPECT_EQ(text_of(port.disconnect_cause), c.cause) << c.name;
        EXPECT_EQ(text_of(port.bye_reason), c.bye_reason) << c.name;
        // Sending stops in every row, even where no cause is set.
        EXPECT_EQ(port.send_active, 0) << c.name;
        std::vector<std::string> lines = captured_log_lines();
        if (c.log) {
            ASSERT_FALSE(lines.empty()) << c.name;
            // Only the first line is compared; the clean-up may log more after it.
            EXPECT_EQ(lines[0], line(port, c.log)) << c.name;
        }
        std::string body = body_of_next();
        if (c.mail) {
            EXPECT_NE(body.find("AdminEmail"), std::string::npos) << c.name << body;
            EXPECT_NE(body.find(c.mail), std::string::npos) << c.name << body;
            if (c.sent) {
                // The figures come from the port: rtp_timeout 20, then 7 packets received and 5
                // sent. The row with nothing sent has a mail of another kind and is left out.
                EXPECT_NE(body.find("media timeout (20 seconds), 7/5 packets have been "
                                    "received/sent"),
                          std::string::npos)
                    << body;
            }
        } else {
            EXPECT_EQ(body.find("AdminEmail"), std::string::npos) << c.name << body;
        }
        // An empty identity marks the fax receiver as not running again.
        port.fax.get()->local_id = str();
    }
}

// Follows one port through three expiries. The first hangs up with "nomedia" and arms 8 seconds,
// the second sets "forced_cleanup", and the third erases the port.
TEST_F(media_timers, forced_cleanup_ends_in_erasing) {
    call_port& port = port_in_use("erase@test");
    port.rtp_timeout = 20;
    port.connect_time = time_ns_now();
    // Connected and with packets sent, so the first expiry takes the "nomedia" branch and not
    // "oneway".
    port.packets_sent = 3;
    media_timer_expired(port.number);
    EXPECT_EQ(text_of(port.disconnect_cause), "nomedia");
    EXPECT_EQ(port.rtp_timeout, 8u) << "the clean-up arms the timer for 8 seconds";
    // Takes the first mail off the queue; without this the "no second mail" check would find it.
    drain();
    // The hang-up did not complete: the next expiry arms the 30 seconds.
    media_timer_expired(port.number);
    EXPECT_EQ(text_of(port.disconnect_cause), "forced_cleanup");
    EXPECT_EQ(body_of_next(), "none") << "no second mail";
    restart_log_capture();
    // Copied first, because the next expiry erases the port and the checks afterwards need its
    // number.
    int number = port.number;
    media_timer_expired(number);
    EXPECT_TRUE(is_port_free(get_call_port(number)));
    std::vector<std::string> lines = captured_log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Port " + std::to_string(number) + ": Port was erased forcefully");
    clear(port.rtp_timer);
}

TEST_F(media_timers, busy_tone_blocks_rearming) {
    call_port& port = port_in_use("busy@test");
    set_rtp_timeout(port, 30);
    EXPECT_EQ(port.rtp_timeout, 30u);
    port.busy_detector.busy = true;
    // Once a busy tone has been heard, the timeout already running must stand, or a later call to
    // this function would put off the hang-up. The 60 is ignored and 30 stays.
    set_rtp_timeout(port, 60);
    EXPECT_EQ(port.rtp_timeout, 30u);
    clear(port.rtp_timer);
}

TEST_F(media_timers, numbers_out_of_range_are_logged) {
    restart_log_capture();
    // The three numbers name no port: each function must log a line of its own and return without
    // touching a port record. The texts are compared letter for letter, spelling included.
    media_timer_expired(512);
    duration_timer_expired(-1);
    preempt_for_load(600, 90, 75, 3);
    EXPECT_EQ(captured_log_lines(), (std::vector<std::string>{
                                        "Port 512: Call for RTP timeout not found",
                                        "Maximum call duration: Call -1 not found",
                                        "Resouce Exhaustion: Call 600 not found"}));
}

TEST_F(media_timers, maximum_duration_and_load_preempt) {
    call_port& port = port_in_use("duration@test");
    port.call_id = str("duration@test");
    // This text opens the log line, followed by "on" and the Call-ID, as the check on the first
    // captured line shows.
    port.duration_text = str("Maximum call duration");
    restart_log_capture();
    duration_timer_expired(port.number);
    EXPECT_EQ(port.state_code, 580);
    EXPECT_EQ(text_of(port.bye_reason), "Preemption;cause=3;text=\"Maximum Call Duration\"");
    EXPECT_EQ(text_of(port.disconnect_cause), "duration");
    EXPECT_EQ(captured_log_lines()[0], line(port, "Maximum call duration on duration@test"));

    // The RTP thread's hook ends the first port of the Call-ID map that sends.
    call_port& idle = port_in_use("idle@test");
    call_port& busy = port_in_use("loaded@test");
    // Only this port sends. The idle one shows that ports which do not send are passed over.
    busy.send_active = 1;
    idle.send_active = 0;
    restart_log_capture();
    // Returns the number of the port it ended, or -1 if there was none to end.
    EXPECT_EQ(preempt_first_sending(90, 75), busy.number);
    EXPECT_EQ(text_of(busy.bye_reason), "Preemption;cause=3;text=\"Resouce Exhaustion\"");
    EXPECT_EQ(text_of(busy.disconnect_cause), "resource");
    EXPECT_EQ(busy.send_active, 0);
    std::vector<std::string> lines = captured_log_lines();
    // Searched for anywhere in the list, since ending the call may log other lines too. The count
    // at its end is the current size of the Call-ID map.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        line(busy, "Dropping call with media CPU usage 90, threshold 75, "
                                   "last_numcalls " +
                                       std::to_string(call_port_map_size()))),
              lines.end());
    // The first call cleared send_active on the only sending port, so a second one finds nothing
    // to end.
    EXPECT_EQ(preempt_first_sending(90, 75), -1) << "no port sends";
}

}  // namespace media_media_timers
}  // namespace
