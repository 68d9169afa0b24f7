// The black- and white-list codes at the running daemon: 201 calls 202,
// whose sipp phone answers; then 202 dials the black-list code, is
// answered, hears the confirmation and is hung up by the exchange, and
// 202's address book holds 201 as "black". The white-list code after that
// changes the same entry.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_star_code_lists_peer {

using namespace daemon_fixture;

std::string credentials(const std::string& user) {
    return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
}

struct list_daemon : sip_daemon {
    list_daemon()
        : sip_daemon("<save_registration>true</save_registration>",
                     {extension_columns("<password>pw-201-secret</password>"
                                        "<mb_enable>false</mb_enable>"),
                      extension_columns("<password>pw-202-secret</password>"
                                        "<mb_enable>false</mb_enable>")},
                     "<camp_enabled>false</camp_enabled><code_black>*31</code_black>"
                     "<code_white>*32</code_white>") {
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    }
    // The user's sipp runs the scenario to the number: its exit code, the
    // messages in trace.
    int call(const std::string& user, const char* scenario, const std::string& to,
             std::string& trace) {
        int port = free_loopback_port();
        return run_sipp(scenario, port,
                        "-s '" + to + "' " + credentials(user) + " -aa -mp " +
                            std::to_string(free_media_ports()),
                        trace_path(user, port), trace);
    }
};

TEST(star_code_lists_peer, black_list_code_after_a_call_then_white) {
    list_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    // 202's phone registers and answers one call.
    int phone_port = free_loopback_port();
    std::string trace;
    ASSERT_EQ(d.run_sipp("register_refresh.xml", phone_port, credentials("202"),
                         d.trace_path("register", phone_port), trace),
              0)
        << trace << d.log();
    std::string phone_trace = d.trace_path("phone", phone_port);
    background_command phone(d.sipp("uas_answer.xml", phone_port,
                                    "-mp " + std::to_string(free_media_ports()), phone_trace));
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, phone_port); }));
    EXPECT_EQ(d.call("201", "call_answered.xml", "202", trace), 0) << trace << d.log();
    EXPECT_TRUE(phone.ended());
    EXPECT_EQ(phone.code, 0) << read_all(phone_trace);

    EXPECT_EQ(d.call("202", "call_ivr_key_ended.xml", "*31", trace), 0) << trace << d.log();
    EXPECT_NE(trace.find("SIP/2.0 200"), std::string::npos) << trace;
    EXPECT_NE(trace.find("BYE sip:"), std::string::npos) << trace;
    // The address book's rows are stored in the binary row form.
    EXPECT_TRUE(eventually([&] {
        return d.rows("adrbook", "201") == 1 && d.rows("adrbook", "black") == 1;
    })) << d.log();

    EXPECT_EQ(d.call("202", "call_ivr_key_ended.xml", "*32", trace), 0) << trace << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("adrbook", "white") == 1; })) << d.log();
    EXPECT_EQ(d.rows("adrbook", "201"), 1u);
    EXPECT_EQ(d.rows("adrbook", "black"), 0u);
}

}  // namespace process_star_code_lists_peer
}  // namespace
