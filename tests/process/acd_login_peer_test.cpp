// Agent login by star code at the running daemon: a sipp phone of 201
// dials the agent code, hears its confirmation and is hung up by the
// exchange; the agent group's logged-in list then holds 201 with a login
// record, and the same code logs it out again.
#include <gtest/gtest.h>

#include <string>

#include "tests/process/daemon_fixture.h"
#include "tests/process/star_code_phones.h"

namespace {
namespace process_acd_login_peer {

using namespace daemon_fixture;

TEST(acd_login_peer, agent_code_toggles_the_groups_list) {
    code_daemon d({""}, "<code_agent_login>*64</code_agent_login>"
                        "<code_agent_logout>*64</code_agent_logout>",
                  {{"users/5.xml",
                    "<row><alias>5</alias><domain>1</domain><type>acds</type><id>1</id></row>"},
                   {"user_alias/5.xml", "<row><user>5</user><domain>1</domain><name>400</name></row>"},
                   {"acds/1.xml", "<row><jump>*</jump><agents>202</agents></row>"}});
    ASSERT_TRUE(d.ready) << d.log();
    struct {
        const char* list;
        const char* logged;
        const char* record;
    } steps[] = {
        {"<agents>201 202</agents>", "Agent 201@example.com logged in", "<a>true</a>"},
        {"<agents>202</agents>", "Agent 201@example.com logged out", "<a>false</a>"},
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.list);
        sipp_phone caller(d, "201", "call_held", silence_byte, "*64");
        ASSERT_TRUE(caller.ready()) << d.log();
        EXPECT_EQ(caller.finish(), 0) << caller.trace() << d.log();
        EXPECT_TRUE(caller.saw("SIP/2.0 200 ")) << caller.trace();
        EXPECT_TRUE(caller.saw("BYE sip:")) << caller.trace();
        EXPECT_TRUE(eventually([&] { return d.rows("acds", step.list) == 1; })) << d.log();
        EXPECT_TRUE(eventually([&] { return d.log().find(step.logged) != std::string::npos; }))
            << d.log();
        EXPECT_TRUE(eventually([&] { return d.rows("login", step.record) == 1; })) << d.log();
    }
}

}  // namespace process_acd_login_peer
}  // namespace
