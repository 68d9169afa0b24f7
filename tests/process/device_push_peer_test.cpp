// Pushes into a phone's web interface through rest/system/prov_phones,
// against an http.server stub playing the phone and a websocket client
// logged in as the system administrator (web_peer/push_phones.py tells the
// steps).
#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {

using namespace daemon_fixture;

struct push_daemon : sip_daemon {
    std::string password;

    push_daemon() : sip_daemon("<log_event_tftp>9</log_event_tftp><log_event_webclient>9</log_event_webclient>", {"", ""}) {
        ready = ready &&
                eventually([&] { return !read_all(dir.path + "/admin-password.txt").empty(); });
        password = read_all(dir.path + "/admin-password.txt");
        password = password.substr(0, password.find_first_of("\r\n"));
    }
};

TEST(device_push_peer, chain_in_order_and_refused_login_reported) {
    push_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string out = run_command("timeout 150 /usr/bin/python3 " + std::string(source_dir()) +
                                  "/tests/process/web_peer/push_phones.py " +
                                  std::to_string(d.http) + " '" + d.password + "' 2>&1");
    EXPECT_EQ(out, "ok") << d.log();
    // The phone's MAC went to extension 201 (upper-cased), and no device password reached
    // the log.
    EXPECT_TRUE(eventually([&] { return d.rows("extensions", "001565AABBCC") == 1; })) << d.log();
    EXPECT_EQ(d.log().find("hunter2"), std::string::npos);
    EXPECT_TRUE(d.log_has("Push to 001565aabbcc stopped at POST http://127.0.0.1:")) << d.log();
}

}  // namespace
