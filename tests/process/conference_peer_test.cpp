// Conference rooms at the running daemon: sipp phones enter an open room
// with its PINs typed as RFC 2833 events; tshark sees what the mix sends
// each of them: one phone's 1 kHz tone reaches the others and never comes
// back to itself, the chair's *7 and *8 mute and unmute the room, *9 clears
// it, three wrong PINs end the call, and the rooms of two domains with
// equal PINs do not hear each other.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"

namespace {
namespace process_conference_peer {

using namespace daemon_fixture;

const char* const room_columns =
    "<row><type>open</type><pin>1234</pin><upin>5678</upin><intro>none</intro></row>";

// The extensions 201 to 204 of example.com and the room 800; with
// other_domain also example.org with its extensions 201 and 202 and a
// room 800 of the same PINs.
struct conference_daemon : sip_daemon {
    explicit conference_daemon(bool other_domain)
        : sip_daemon("", extensions(), "", rows(other_domain)) {
        if (ready)
            run_command("sox -n -r 8000 -c 1 -t ul " + dir.path +
                        "/tone.ul synth 4 sine 1000 vol 0.5");
    }
    static std::vector<extension_columns> extensions() {
        std::vector<extension_columns> out;
        for (int i = 1; i <= 4; i++)
            out.emplace_back("<password>pw-20" + std::to_string(i) + "-secret</password>");
        return out;
    }
    static std::vector<std::pair<std::string, std::string>> rows(bool other_domain) {
        std::vector<std::pair<std::string, std::string>> out = {
            {"users/5.xml",
             "<row><alias>5</alias><domain>1</domain><type>conferences</type><id>1</id></row>"},
            {"user_alias/5.xml", "<row><user>5</user><domain>1</domain><name>800</name></row>"},
            {"conferences/1.xml", room_columns},
        };
        if (!other_domain) return out;
        out.push_back({"domains/2.xml", "<row><name>example.org</name></row>"});
        out.push_back(
            {"domain_alias/2.xml", "<row><domain>2</domain><name>example.org</name></row>"});
        for (int i = 6; i <= 7; i++) {
            std::string n = std::to_string(i), e = std::to_string(i - 1);
            out.push_back({"users/" + n + ".xml", "<row><alias>" + n +
                                                      "</alias><domain>2</domain><type>extensions"
                                                      "</type><id>" +
                                                      e + "</id></row>"});
            out.push_back({"user_alias/" + n + ".xml",
                           "<row><user>" + n + "</user><domain>2</domain><name>20" +
                               std::to_string(i - 5) + "</name></row>"});
            out.push_back(
                {"extensions/" + e + ".xml",
                 "<row><password>pw-org-20" + std::to_string(i - 5) + "-secret</password></row>"});
        }
        out.push_back({"users/8.xml",
                       "<row><alias>8</alias><domain>2</domain><type>conferences</type><id>2</id>"
                       "</row>"});
        out.push_back(
            {"user_alias/8.xml", "<row><user>8</user><domain>2</domain><name>800</name></row>"});
        out.push_back({"conferences/2.xml", room_columns});
        return out;
    }
};

// One sipp phone of an extension calling the room in the background,
// started once the capture runs on its media port.
struct member {
    int port = free_loopback_port();
    int media = free_media_ports();
    std::string user, domain, trace;
    std::unique_ptr<background_command> sipp;
    member(const std::string& u, const std::string& d = "example.com") : user(u), domain(d) {}
    void call(const conference_daemon& daemon, const char* scenario) {
        std::string secret =
            domain == "example.com" ? "pw-" + user + "-secret" : "pw-org-" + user + "-secret";
        trace = daemon.trace_path(std::string(scenario) + "-" + user, port);
        sipp = std::make_unique<background_command>(
            daemon.sipp(scenario, port,
                        "-s 800 -key user " + user + " -key domain " + domain + " -au " + user +
                            " -ap " + secret + " -aa -mp " + std::to_string(media),
                        trace));
    }
};

// The listener and the talker enter with the participant PIN, a caller
// with wrong PINs is sent away after the third; the tone reaches the
// listener and not the talker. The chair enters: his *7 keeps the
// participants apart, *8 joins them again and *9 hangs both up.
TEST(conference_peer, tone_mute_unmute_and_clear) {
    conference_daemon d(false);
    ASSERT_TRUE(d.ready) << d.log();
    member listener("202"), talker("203"), chair("201"), wrong("204");
    media_capture capture({listener.media, talker.media, chair.media});
    ASSERT_TRUE(capture.probe());
    wrong.call(d, "conf_wrong_pins.xml");
    listener.call(d, "conf_listener.xml");
    talker.call(d, "conf_talker.xml");
    // Both in the mix: the talker's tone reaches the listener.
    ASSERT_TRUE(eventually([&] {
        capture.probe();
        return capture.loud_rtp_packets_to(listener.media) >= 25;
    })) << d.log();
    size_t joined = capture.written();
    chair.call(d, "conf_chair.xml");
    ASSERT_TRUE(eventually([&] { return d.log_has("is pressed, mute the conf 5 users"); }))
        << read_all(chair.trace) << d.log();
    ASSERT_TRUE(capture.probe());
    size_t muted = capture.written();
    // The chair heard the talker until he muted the room.
    EXPECT_GE(capture.loud_rtp_packets_to(chair.media, joined), 10) << d.log();
    ASSERT_TRUE(eventually([&] { return d.log_has("is pressed, unmute the conf 5 users"); }))
        << d.log();
    ASSERT_TRUE(capture.probe());
    size_t unmuted = capture.written();
    ASSERT_TRUE(eventually([&] { return d.log_has("Conference cleared up by pressing *9"); }))
        << d.log();
    ASSERT_TRUE(capture.probe());
    size_t cleared = capture.written();
    // The marks lag the keys by the time the log takes to show them, so
    // the windows are judged by their longest runs: two seconds of silence
    // while muted, a second of tone once unmuted.
    std::string after_mute = capture.loudness_to(listener.media, muted);
    std::string after_unmute = capture.loudness_to(listener.media, unmuted);
    std::string while_muted = after_mute.substr(0, after_mute.size() - after_unmute.size());
    std::string once_unmuted = after_unmute.substr(
        0, after_unmute.size() - capture.loudness_to(listener.media, cleared).size());
    EXPECT_NE(while_muted.find(std::string(100, '.')), std::string::npos) << while_muted;
    EXPECT_NE(once_unmuted.find(std::string(50, 'L')), std::string::npos) << once_unmuted;
    // The talker never hears his own tone.
    EXPECT_EQ(capture.loud_rtp_packets_to(talker.media), 0);
    // *9 hung up both participants; the chair then left himself.
    EXPECT_TRUE(listener.sipp->ended());
    EXPECT_TRUE(talker.sipp->ended());
    EXPECT_EQ(listener.sipp->code, 0) << read_all(listener.trace);
    EXPECT_EQ(talker.sipp->code, 0) << read_all(talker.trace);
    EXPECT_TRUE(chair.sipp->ended());
    EXPECT_EQ(chair.sipp->code, 0) << read_all(chair.trace) << d.log();
    // Three wrong PINs: the call ends, and the log names no PIN.
    EXPECT_TRUE(wrong.sipp->ended());
    EXPECT_NE(read_all(wrong.trace).find("BYE sip:"), std::string::npos) << read_all(wrong.trace);
    EXPECT_TRUE(d.log_has("Conference: 3 wrong PINs for room 800 from")) << d.log();
    EXPECT_FALSE(d.log_names("9898"));
    EXPECT_FALSE(d.log_names("5678"));
}

// Rooms 800 of example.com and example.org share their PINs: the tone of
// example.org's talker reaches its own listener, never example.com's.
TEST(conference_peer, rooms_of_two_domains_mix_apart) {
    conference_daemon d(true);
    ASSERT_TRUE(d.ready) << d.log();
    member here("202"), there_listener("202", "example.org"), there_talker("201", "example.org");
    media_capture capture({here.media, there_listener.media});
    ASSERT_TRUE(capture.probe());
    here.call(d, "conf_listener.xml");
    there_listener.call(d, "conf_listener.xml");
    there_talker.call(d, "conf_talker.xml");
    ASSERT_TRUE(eventually([&] {
        capture.probe();
        return capture.loud_rtp_packets_to(there_listener.media) >= 50;
    })) << d.log();
    // The listener of example.com was in its room all along.
    EXPECT_GT(capture.rtp_packets_to(here.media) + 0, 0) << d.log();
    EXPECT_EQ(capture.loud_rtp_packets_to(here.media), 0) << d.log();
}

}  // namespace process_conference_peer
}  // namespace
