// The time-outs an action URL's request is queued with: a member of
// digits counts, anything else means 15 seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/action_urls.h"
#include "net/web_client.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace interfaces_action_urls {

// The test inspects each request while it is still queued and reads no reply, so the callback that
// action_url_template takes has nothing to do.
void ignore_response(const str&, const str&, const str&, int, const str&, const http_header_list&) {}

TEST(action_url_timeouts, members_without_digits_mean_the_default) {
    struct timeout_case {
        // Spliced in right after the "method" member, so a non-empty value has to bring its own
        // leading comma; "" leaves both time-outs out.
        const char* members;
        // Expected milliseconds. The last case expects 15000 even for the unquoted number 2500, so
        // digits count only inside a JSON string.
        int connect, read;
    } cases[] = {
        {"", 15000, 15000},
        {",\"contimeout\":\"2500\",\"readtimeout\":\"700\"", 2500, 700},
        {",\"contimeout\":\"abc\",\"readtimeout\":\" \"", 15000, 15000},
        {",\"contimeout\":2500,\"readtimeout\":true", 15000, 15000},
    };
    int n = 0;
    for (const timeout_case& c : cases) {
        // One tag per case, case-0 to case-3, picks this case's request out of all the queues
        // below.
        std::string tag = "case-" + std::to_string(n++);
        std::string request =
            std::string("{\"url\":\"http://192.0.2.1:9/t\",\"method\":\"GET\"") + c.members + "}";
        action_url_template(0, str(request.c_str()), template_variables(), ignore_response,
                            str(tag.c_str()), str(), str());
        const web_request* found = nullptr;
        for (auto& [key, q] : web_queues)
            for (const web_request& r : q.requests)
                if (str_equals_cstr(r.tag, tag.c_str())) found = &r;
        ASSERT_TRUE(found) << c.members;
        EXPECT_EQ(found->connect_timeout, c.connect) << c.members;
        EXPECT_EQ(found->read_timeout, c.read) << c.members;
    }
    close_web_client_queues();
}

}  // namespace interfaces_action_urls
}  // namespace
