// The daemon's command line: parsed in process for the option effects, and
// run as a real process for the exit statuses and texts.
#include "process/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/hex.h"
#include "support/paths.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {
namespace process_command_line {

// A status of -1 stands for no usable exit status: the pipe could not be opened, or the wait
// status shows no normal exit. It can't equal the 0 or 1 that the tests expect.
struct run_result {
    int status;
    std::string output;
};

// The program's exit status and what it wrote: both streams, or with
// redirect only what that shell redirection leaves on stdout.
run_result run_korvane(const std::string& arguments, const char* redirect = "2>&1") {
    // The line goes through the shell, which splits the arguments at spaces and applies the
    // redirection, so a word with shell characters would need its own quoting.
    std::string command = std::string(korvane_binary()) + " " + arguments + " " + redirect;
    run_result r{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    // Reading up to end of file before pclose keeps the program from blocking on a full pipe or
    // writing into a closed one, either of which would disturb its exit status.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.output.append(buffer, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The words come by value, so putting the program name in front as argv[0] leaves the caller's
// list alone. The count includes that name, and no null pointer follows the last word.
command_line_result parse(std::vector<const char*> words, command_line_options& o, str& bad) {
    words.insert(words.begin(), "korvane");
    return parse_command_line(int(words.size()), const_cast<char**>(words.data()), o, bad);
}

TEST(command_line, option_effects) {
    command_line_options o;
    str bad;
    // These three ports are not held to a range: " +8080" reads as 8080, "x" as 0 and "-3" stays
    // -3. For the switches with a value, "TRUE" turns ipv4 on while "yes" leaves ipv6 off.
    ASSERT_EQ(parse({"--no-daemon", "--http-port", " +8080", "--https-port", "x", "--ldap-port",
                     "-3", "--log", "9", "--config", "other.xml", "--pidfile", "k.pid", "--flash",
                     "--core", "--ipv4", "TRUE", "--ipv6", "yes"},
                    o, bad),
              command_line_run);
    EXPECT_FALSE(o.daemon);
    EXPECT_EQ(o.http_port, 8080);
    EXPECT_EQ(o.https_port, 0);
    EXPECT_EQ(o.ldap_port, -3);
    EXPECT_EQ(o.log_level, 9);
    EXPECT_EQ(text_of(o.settings_file), "other.xml");
    EXPECT_TRUE(o.has_pid_file);
    EXPECT_EQ(text_of(o.pid_file), "k.pid");
    EXPECT_TRUE(o.flash && o.core && o.ipv4);
    EXPECT_FALSE(o.ipv6);

    // 1 and 65535 are the accepted ends of the SIP port range; the next test has 0 and 65536
    // refused.
    command_line_options sip;
    ASSERT_EQ(parse({"--sip-udp-port", "5070", "--sip-tcp-port", "1", "--sip-tls-port", "65535"},
                    sip, bad),
              command_line_run);
    EXPECT_EQ(sip.sip_udp_port, 5070);
    EXPECT_EQ(sip.sip_tcp_port, 1);
    EXPECT_EQ(sip.sip_tls_port, 65535);
}

TEST(command_line, words_that_end_the_parsing) {
    // The reported word is the option where parsing stopped, even for version and help. For a
    // refused value it is the option's name, not the value: "50x" reports --sip-tls-port. In the
    // last case --bogus stops the parsing before --version is reached.
    struct {
        std::vector<const char*> words;
        command_line_result result;
        const char* bad;
    } cases[] = {
        {{"--version"}, command_line_version, "--version"},
        {{"--help"}, command_line_help, "--help"},
        {{"--sip-udp-port", "0"}, command_line_error, "--sip-udp-port"},
        {{"--sip-tcp-port", "65536"}, command_line_error, "--sip-tcp-port"},
        {{"--sip-tls-port", "50x"}, command_line_error, "--sip-tls-port"},
        {{"--sip-udp-port", "-5"}, command_line_error, "--sip-udp-port"},
        {{"--sip-udp-port", ""}, command_line_error, "--sip-udp-port"},
        {{"--http-port"}, command_line_error, "--http-port"},
        {{"--default", "f.xml"}, command_line_error, "--default"},
        {{"--NO-DAEMON"}, command_line_error, "--NO-DAEMON"},
        {{"--flash", "--bogus", "--version"}, command_line_error, "--bogus"},
    };
    for (auto& c : cases) {
        command_line_options o;
        str bad;
        EXPECT_EQ(parse(c.words, o, bad), c.result) << c.bad;
        EXPECT_EQ(text_of(bad), c.bad);
    }
}

// The separator added follows the path's own style: "c:\\web" gains a backslash, while "/srv/web"
// and the empty path gain a slash.
TEST(command_line, http_directory_gets_one_separator) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/srv/web", "/srv/web/"},
        {"/srv/web/", "/srv/web/"},
        {"c:\\web", "c:\\web\\"},
        {"c:\\web\\", "c:\\web\\"},
        {"", "/"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(html_directory_of(str(c.in))), c.out) << c.in;
}

// The option moves the whole test process, so the starting directory is saved first and restored
// at the end for the tests that run after it.
TEST(command_line, directory_changes_while_parsing) {
    char start[PATH_MAX];
    ASSERT_TRUE(getcwd(start, sizeof start));
    command_line_options o;
    str bad;
    // --version ends the parsing, yet the directory has already changed, because --dir takes
    // effect as soon as it is read.
    EXPECT_EQ(parse({"--dir", "/tmp", "--version"}, o, bad), command_line_version);
    char now[PATH_MAX];
    ASSERT_TRUE(getcwd(now, sizeof now));
    EXPECT_EQ(std::string(now), "/tmp");
    // A directory that does not exist leaves the current one.
    EXPECT_EQ(parse({"--dir", "/nonexistent/korvane"}, o, bad), command_line_run);
    ASSERT_TRUE(getcwd(now, sizeof now));
    EXPECT_EQ(std::string(now), "/tmp");
    ASSERT_EQ(chdir(start), 0);
}

TEST(command_line, version_and_errors_of_the_program) {
    run_result v = run_korvane("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.output, std::string("Version: ") + KORVANE_VERSION + "\n");

    run_result bad = run_korvane("--bogus");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.output, "Error parsing --bogus\n" + text_of(usage_text()));
    // "Error parsing --bogus" and its newline take 22 characters, so the usage begins right after
    // them.
    EXPECT_EQ(bad.output.find("usage: korvane\r\n"), 22u);

    // Help is asked for, not an error: the usage alone, on stdout.
    run_result help = run_korvane("--help", "2>/dev/null");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, text_of(usage_text()));
    for (const char* option : {"--sip-udp-port <n>", "--sip-tcp-port <n>", "--sip-tls-port <n>"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    // The order of the redirections matters: stderr is first pointed at the pipe, then stdout
    // alone is discarded. Reversed, both would be discarded and the check could not fail.
    run_result help_errors = run_korvane("--help", "2>&1 >/dev/null");
    EXPECT_EQ(help_errors.output, "");

    run_result missing = run_korvane("--no-daemon --http-port");
    EXPECT_EQ(missing.status, 1);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the output open.
    EXPECT_EQ(missing.output.rfind("Error parsing --http-port\n", 0), 0u) << missing.output;
}

}  // namespace process_command_line
}  // namespace
