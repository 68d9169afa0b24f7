// The dialog-info and PIDF bodies that watchers receive, read by xmllint
// against the schemas that RFC 4235 and RFC 3863 publish, over the states
// a call passes through and with peer text that needs escaping.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/paths.h"
#include "support/shell.h"
#include "tests/calls/presence_fixture.h"

namespace {
namespace calls_presence_bodies_peer {

// Sends a call through its states with watchers subscribed and has xmllint check each dialog-info
// and PIDF body that goes out. The presence_store fixture collects the NOTIFYs in sent_notifies(),
// the test picks a schema by content type, and validate() hands the body over in a temporary file.
// The schemas are read from the source tree, so xmllint must be installed but needs no network.
std::string schema(const char* name) {
    return std::string(source_dir()) + "/tests/data/presence/" + name;
}

// "ok", else what xmllint says.
std::string validate(const std::string& document, const char* schema_name) {
    std::string path = temp_file(document);
    // The echo runs after a zero exit status alone, so a trailing ok means the document validated;
    // on failure the redirected stderr becomes the returned text.
    std::string out = run_command("xmllint --noout --nonet --schema " + schema(schema_name) + " " +
                                  path + " 2>&1 && echo ok");
    std::remove(path.c_str());
    return out.size() >= 2 && out.substr(out.size() - 2) == "ok" ? "ok" : out;
}

struct PresenceSchemas : testing::Test, presence_store {};

TEST_F(PresenceSchemas, bodies_of_every_call_state_validate) {
    int32_t dialog = subscribe(ext42, ext40, "dialog");
    int32_t presence = subscribe(ext42, ext40, "presence");
    int32_t call = call_between(ext41, ext40, "alerting", "a<b>&c@host");
    set_cell(cobjs, call, "from", str("\"Tom & <Jerry> \\\"T\\\"\" <sip:41@example.com>"), false,
             false);
    set_extension(ext40, "dnd", "true");
    int flag = make_account(domain, "flag1", "srvflags");
    hooks.get_service_flag_state = [](int) { return str("true"); };
    int32_t flag_watch = subscribe(ext42, flag, "dialog");
    update_presence(flag, flag_watch);
    // Just the call row changes between rounds; both legs keep the word alerting that call_between
    // gave them.
    for (const char* state : {"alerting", "connected", "holding", "onhold", "terminated"}) {
        set_cell(cobjs, call, "state", str(state), false, false);
        update_presence(ext40, 0);
        update_presence(ext41, 0);
    }
    int dialogs = 0, pidfs = 0;
    for (const sent_notify& n : sent_notifies()) {
        SCOPED_TRACE(n.body);
        if (n.type == "application/dialog-info+xml") {
            EXPECT_EQ(validate(n.body, "dialog-info.xsd"), "ok");
            dialogs++;
        } else if (n.type == "application/pidf+xml") {
            EXPECT_EQ(validate(n.body, "pidf.xsd"), "ok");
            pidfs++;
        }
    }
    // The loop above would also pass on an empty list, so these minimums prove that bodies were
    // sent.
    EXPECT_GE(dialogs, 5);
    EXPECT_GE(pidfs, 4);
    (void)dialog;
    (void)presence;
}

}  // namespace calls_presence_bodies_peer
}  // namespace
