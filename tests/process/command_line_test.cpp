// The daemon's command line, run as a real process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/paths.h"

#include <cstdio>
#include <string>

namespace {

struct run_result {
    int status;
    std::string output;
};

run_result run_korvane(const std::string& arguments) {
    std::string command = std::string(korvane_binary()) + " " + arguments + " 2>&1";
    run_result r{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.output.append(buffer, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(command_line, version_and_errors) {
    run_result v = run_korvane("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.output.rfind("Version: ", 0), 0u) << v.output;

    run_result bad = run_korvane("--bogus");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.output.rfind("Error parsing --bogus\n", 0), 0u) << bad.output;
    EXPECT_NE(bad.output.find("usage: korvane\r\n"), std::string::npos);

    // An option that needs a value but ends the line is not recognised.
    run_result missing = run_korvane("--http-port");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("Error parsing --http-port"), std::string::npos);
}

TEST(command_line, foreground_run_stops_on_sigterm) {
    std::string command = std::string("timeout -s TERM 1 ") + korvane_binary() + " --no-daemon";
    int status = system(command.c_str());
    // timeout exits 124 when it had to send the signal; the daemon then ends by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 124);
}

}  // namespace
