// The stand-ins of the call classes whose service is not built yet: the
// call that reaches one is refused with 503 and a log line, whether it
// comes by an event on a leg or is routed to the class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_routing.h"
#include "link/dialog_messages.h"
#include "services/standin_handlers.h"
#include "tests/calls/call_fixture.h"
#include "tests/link/link_loop.h"

namespace {
namespace services_standin_handlers {

struct StandinHandlers : testing::Test {
    StandinHandlers() {
        set_log_level(LOG_APP, str("3"));
        for (int i = 0; i < standin_call_class_count; i++)
            register_call_handler(standin_call_classes[i], refusing_call_methods);
    }
    call_store store;
    int domain = make_domain("example.com");
};

TEST_F(StandinHandlers, EventOnALegIsRefused) {
    register_call_handler("acd", refusing_call_methods);
    int32_t call = make_call(domain, "r@host", "acd", "10");
    add_leg(call, "11");
    posted_messages::bodies().clear();
    srv_post_dialog_response(11, 180, str("Ringing"), 1, str("INVITE"), str(), str(), false);
    drain_control_half();
    // An agent-group caller keeps what he hears while a party rings.
    EXPECT_EQ(posted_lines(),
              std::vector<std::string>({"SetDialogState 10 503 Service Unavailable",
                                        "SetDialogState 11 503 Service Unavailable"}));
    EXPECT_TRUE(log_has("Port " + std::to_string(call) + ": No acd handler, call refused"));
}

// A trunk call whose handler ends the call in its answer is not completed.
TEST_F(StandinHandlers, AnswerOnATrunkCallIsNotCompleted) {
    register_call_handler("extcall", refusing_call_methods);
    int32_t call = make_call(domain, "t@host", "extcall", "10");
    add_leg(call, "11");
    posted_messages::bodies().clear();
    srv_post_dialog_response(11, 200, str("OK"), 1, str("INVITE"), str(), str(), true);
    drain_control_half();
    for (const std::string& line : posted_lines()) {
        EXPECT_EQ(line.find("ConnectCalls"), std::string::npos) << line;
        EXPECT_EQ(line.find(" 200 "), std::string::npos) << line;
    }
    EXPECT_TRUE(log_has("Port " + std::to_string(call) + ": No extcall handler, call refused"));
}

TEST_F(StandinHandlers, RoutedCallIsRefused) {
    int account = make_account(domain, "40", "attendants");
    ASSERT_NE(account, 0);
    int32_t call = make_call(domain, "h@host", "", "10");
    posted_messages::bodies().clear();
    route_call_to_destination(0, 0, call, str("40"));
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    EXPECT_EQ(posted_lines().back(), "SetDialogState 10 503 Service Unavailable");
    EXPECT_TRUE(log_has("Port " + std::to_string(call) + ": No attendant handler, call refused"));
}

}  // namespace services_standin_handlers
}  // namespace
