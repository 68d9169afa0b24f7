// Star codes at the running daemon: a sipp phone registered as 201 dials
// the do-not-disturb code, is answered, hears the confirmation (RTP from the
// exchange), types an RFC 2833 key and is hung up by the exchange; the
// extension's row holds the new state. With the same code for on and off a
// second call switches it back.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_star_codes_peer {

using namespace daemon_fixture;

std::string credentials(const std::string& user) {
    return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
}

struct code_daemon : sip_daemon {
    code_daemon()
        : sip_daemon("", {extension_columns("<password>pw-201-secret</password>")},
                     "<code_dnde>*78</code_dnde><code_dndd>*78</code_dndd>"
                     "<code_cfae>*71</code_cfae>") {}
    // 201 dials the text; sipp's exit code, the messages in trace.
    int dial(const std::string& dialled, std::string& trace) {
        int port = free_loopback_port();
        return run_sipp("call_ivr_key_ended.xml", port,
                        "-s '" + dialled + "' " + credentials("201") + " -mp " +
                            std::to_string(free_media_ports()),
                        trace_path("dial", port), trace);
    }
};

TEST(star_codes_peer, do_not_disturb_code_toggles_and_the_exchange_hangs_up) {
    code_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;
    EXPECT_EQ(d.dial("*78", trace), 0) << trace << d.log();
    // The exchange answered and ended the call itself.
    EXPECT_NE(trace.find("SIP/2.0 200"), std::string::npos) << trace;
    EXPECT_NE(trace.find("BYE sip:"), std::string::npos) << trace;
    EXPECT_TRUE(eventually([&] { return d.rows("extensions", "<dnd>true</dnd>") == 1; }))
        << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("extlog", "DND on (*78)") == 1; })) << d.log();
    EXPECT_EQ(d.dial("*78", trace), 0) << trace << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("extensions", "<dnd>false</dnd>") == 1; }))
        << d.log();
}

TEST(star_codes_peer, forwarding_with_the_destination_in_the_code) {
    code_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;
    EXPECT_EQ(d.dial("*71555", trace), 0) << trace << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("extensions", "<cfa>555</cfa>") == 1; })) << d.log();
    // A destination with letters changes nothing and still ends the call.
    EXPECT_EQ(d.dial("*71ab", trace), 0) << trace << d.log();
    EXPECT_TRUE(d.log_has("forwarding destination ab refused")) << d.log();
    EXPECT_EQ(d.rows("extensions", "<cfa>555</cfa>"), 1u);
}

}  // namespace process_star_codes_peer
}  // namespace
