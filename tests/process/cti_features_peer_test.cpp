// The CSTA feature requests and queries at the running daemon, driven by the
// python CSTA client of the test tree over its web port: forwarding with
// ring counts and events, do-not-disturb, message waiting, presence, agent
// state, the device list, and the refusal of another domain's devices.
#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_cti_features_peer {

using namespace daemon_fixture;

TEST(CtiFeaturesPeer, a_cti_client_reads_and_changes_the_features_of_its_own_domain_only) {
    // 201 and 202 of example.com; 301 of other.example. Debian's python3,
    // which has python3-lxml.
    sip_daemon daemon(
        "",
        {extension_columns("<web_pass>secret</web_pass>"),
         extension_columns("<web_pass>secret</web_pass>")},
        "",
        {{"domains/2.xml", "<row><name>other.example</name></row>"},
         {"domain_alias/2.xml", "<row><domain>2</domain><name>other.example</name></row>"},
         {"users/3.xml",
          "<row><alias>3</alias><domain>2</domain><type>extensions</type><id>3</id></row>"},
         {"user_alias/3.xml", "<row><user>3</user><domain>2</domain><name>301</name></row>"},
         {"extensions/3.xml", "<row><web_pass>secret</web_pass></row>"}});
    ASSERT_TRUE(daemon.ready) << daemon.log();
    std::string out = run_command("/usr/bin/python3 " + std::string(source_dir()) +
                                  "/tests/interfaces/cti/features_check.py 127.0.0.1 " +
                                  std::to_string(daemon.http) + " 2>&1");
    // One line per failure, then "ok" or "failed".
    EXPECT_EQ(out, "ok");
    // The tenancy refusals are logged with the session's account.
    EXPECT_TRUE(daemon.log_has("201@example.com has no permission for 301@other.example"));
}

}  // namespace process_cti_features_peer
}  // namespace
