// A new system administered in headless chromium through its pages: the
// built-in administrator creates domains on the domain page, sees them in
// the table with their totals and switches into one; the rows written are
// the ones the daemon then serves.
#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "support/shell.h"

namespace {

using namespace daemon_fixture;

struct admin_daemon {
    scratch_dir dir;
    int http = free_port();
    pid_t child = -1;
    bool ready = false;
    std::string password;

    admin_daemon() {
        write_text(dir.path + "/pbx.xml", test_settings(http, ""));
        child = start_foreground(dir);
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] { return !read_all(dir.path + "/admin-password.txt").empty(); });
        password = read_all(dir.path + "/admin-password.txt");
        password = password.substr(0, password.find_first_of("\r\n"));
    }
    ~admin_daemon() {
        if (child > 0) stop_and_wait(child);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(http); }
};

TEST(web_admin_peer, domains_created_listed_and_entered) {
    admin_daemon d;
    ASSERT_TRUE(d.ready);
    std::string out = run_command("cd " + d.dir.path + " && /usr/bin/python3 " +
                                  std::string(source_dir()) + "/tests/process/web_peer/admin.py " +
                                  d.url() + " '" + d.password + "' 192.0.2.7:5060 2>&1");
    // The answer words of the domains resource, shown as text.
    EXPECT_EQ(occurrences(out, "created: ok\n"), 2) << out;
    EXPECT_NE(out.find("created: exists\n"), std::string::npos) << out;
    // Both names of example.test, each with the domain's counts; the totals
    // count the domain once.
    for (const char* row :
         {"domain row:  | ex.test | example.test | 0 | 0 |",
          "domain row:  | example.test | example.test | 0 | 0 |",
          "domain row:  | other.test | other.test | 0 | 0 |", "domain row:  | Total | 2 | 0 | 0 |"})
        EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
    EXPECT_NE(out.find("x: undefined"), std::string::npos) << out;
    EXPECT_NE(out.find("switched: dom_index.htm"), std::string::npos) << out;
    // The trunk, linked to its form, with its account and proxy.
    EXPECT_NE(out.find("trunk row:  | carrier (1) | 7000@carrier.test | 192.0.2.7:5060 |"),
              std::string::npos)
        << out;
    std::string log = read_all(d.dir.path + "/stderr.txt");
    EXPECT_EQ(log.find("Unknown SSI command"), std::string::npos) << log;
}

}  // namespace
