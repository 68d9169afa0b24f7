// Own-setting star codes at the running daemon: sipp phones dial the codes,
// hear the confirmation (tshark sees the exchange's G.711 sound), key the
// forwarding destination as RFC 2833 events and are hung up by the
// exchange; the do-not-disturb switch fires the domain's action URLs at a
// python3 HTTP server, and a forwarded call reaches the sipp phone of the
// destination.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"
#include "tests/process/star_code_phones.h"

namespace {
namespace process_star_codes_settings_peer {

using namespace daemon_fixture;

const unsigned destination_byte = 0x9a;

std::string action_url(int port, const std::string& path) {
    return "{\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/" + path +
           "\",\"method\":\"GET\"}";
}

// 201 dials the do-not-disturb code, which switches on and off: each call
// is answered, plays its confirmation and is ended by the exchange; the
// switch on fetches the domain's `acturl_dnd`, the switch off its
// `acturl_cleardnd`.
TEST(star_codes_settings_peer, do_not_disturb_is_confirmed_and_reported) {
    int web = free_port();
    work_dir served;
    std::string web_log = served.path + "/http.log";
    background_command server("cd " + served.path + " && exec python3 -m http.server --bind " +
                              "127.0.0.1 " + std::to_string(web) + " 2>" + web_log);
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, web); }));
    code_daemon d({""}, "<code_dnde>*78</code_dnde><code_dndd>*78</code_dndd><acturl_dnd>" +
                            action_url(web, "dnd-on") + "</acturl_dnd><acturl_cleardnd>" +
                            action_url(web, "dnd-off") + "</acturl_cleardnd>");
    ASSERT_TRUE(d.ready) << d.log();

    struct {
        const char* state;
        const char* logged;
        const char* fetched;
    } steps[] = {
        {"<dnd>true</dnd>", "DND on (*78)", "\"GET /dnd-on HTTP/1.1\""},
        {"<dnd>false</dnd>", "DND off (*78)", "\"GET /dnd-off HTTP/1.1\""},
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.state);
        int media = free_media_ports();
        media_capture capture({media});
        ASSERT_TRUE(capture.probe()) << "tshark did not start";
        sipp_phone caller(d, "201", "call_held", silence_byte, "*78", media);
        ASSERT_TRUE(caller.ready()) << d.log();
        EXPECT_EQ(caller.finish(), 0) << caller.trace() << d.log();
        EXPECT_TRUE(caller.saw("SIP/2.0 200 ")) << caller.trace();
        EXPECT_TRUE(caller.saw("BYE sip:")) << caller.trace();
        ASSERT_TRUE(capture.probe());
        // The confirmation is spoken: a second and more of sound.
        EXPECT_GE(capture.loud_rtp_packets_to(caller.media), 25) << read_all(capture.output);
        EXPECT_TRUE(eventually([&] { return d.rows("extensions", step.state) == 1; })) << d.log();
        EXPECT_TRUE(eventually([&] { return d.rows("extlog", step.logged) == 1; })) << d.log();
        EXPECT_TRUE(eventually([&] { return occurrences(read_all(web_log), step.fetched) == 1; }))
            << read_all(web_log) << d.log();
    }
}

// 201 dials the forwarding code alone and keys 2, 0, 2 and "#": the
// forwarding of every call is set to 202, whose phone then takes a call
// from 203 to 201 (its sound reaches the caller). With a prompt of the
// list missing from the language folder the prompt is skipped and the
// call goes on as before.
TEST(star_codes_settings_peer, keyed_forwarding_reaches_the_destination) {
    for (const char* missing : {"", "code_cf1.wav"}) {
        SCOPED_TRACE(missing);
        code_daemon d({"", "", ""}, "<code_cfae>*71</code_cfae>");
        ASSERT_TRUE(d.ready) << d.log();
        if (*missing) {
            // The prompt folder as a copy of links to every prompt but one.
            run_command("cd " + d.dir.path +
                        " && made=$(readlink audio_en) && rm audio_en && mkdir audio_en && "
                        "for f in \"$made\"/*; do [ \"${f##*/}\" = " +
                        missing + " ] || ln -s \"$f\" audio_en/; done");
            ASSERT_NE(access((d.dir.path + "/audio_en/code_cfae.wav").c_str(), F_OK), -1);
            ASSERT_EQ(access((d.dir.path + "/audio_en/" + missing).c_str(), F_OK), -1);
        }
        sipp_phone destination(d, "202", "uas_answer", destination_byte);
        ASSERT_TRUE(destination.ready()) << d.log();

        sipp_phone keying(d, "201", "call_keys_202_pound", silence_byte, "*71");
        ASSERT_TRUE(keying.ready()) << d.log();
        EXPECT_EQ(keying.finish(), 0) << keying.trace() << d.log();
        EXPECT_TRUE(keying.saw("BYE sip:")) << keying.trace();
        EXPECT_TRUE(eventually([&] { return d.rows("extensions", "<cfa>202</cfa>") == 1; }))
            << d.log();
        EXPECT_TRUE(eventually([&] { return d.rows("extlog", "Call forward to 202") == 1; }))
            << d.log();

        int media = free_media_ports();
        media_capture capture({media});
        ASSERT_TRUE(capture.probe()) << "tshark did not start";
        sipp_phone caller(d, "203", "call_answered", silence_byte, "201", media);
        ASSERT_TRUE(caller.ready()) << d.log();
        EXPECT_EQ(caller.finish(), 0) << caller.trace() << d.log();
        EXPECT_EQ(destination.finish(), 0) << destination.trace() << d.log();
        EXPECT_TRUE(destination.saw("INVITE sip:")) << destination.trace();
        ASSERT_TRUE(capture.probe());
        EXPECT_GE(capture.rtp_packets_of_byte(caller.media, destination_byte), 50)
            << read_all(capture.output);
    }
}

}  // namespace process_star_codes_settings_peer
}  // namespace
