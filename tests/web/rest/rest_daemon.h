// The daemon as a process for the REST peer tests: a scratch working
// directory with three domains (d1.test, d2.test and the hidden h.test),
// administrators of the system and of each visible domain, an extension in
// d1.test and one in d2.test, on free loopback HTTP and HTTPS ports.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/daemon_keys.h"
#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"

namespace rest_test {

// Runs the daemon in a child process on a scratch directory and hands it to Python checks. The
// constructor of rest_daemon picks the ports, writes settings and table rows with write_text,
// forks, and polls with port_answers until the daemon replies or 30 seconds pass. A test must see
// ready set before it calls check, which runs one named check of a script and returns its output.
// The destructor stops the daemon, searches its error output for sanitizer reports and removes the
// directory.
inline void write_text(const std::string& path, const std::string& data) {
    (void)system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str());
    // Opening the stream empties an existing file, so a second write to a path replaces the first.
    // The path needs a slash, since the folder made above is what stands before the last one.
    std::ofstream(path) << data;
}

// curl prints 000 when no HTTP answer came at all; every other status, a 404 too, shows that the
// server is up.
inline bool port_answers(int port) {
    return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 2 http://127.0.0.1:" +
                       std::to_string(port) + "/robots.txt") != "000";
}

// Owns the child process and the directory for as long as the object lives.
struct rest_daemon {
    std::string dir;
    // Both ports are picked before the constructor body runs, which writes them into pbx.xml.
    int http = free_loopback_port();
    int https = free_loopback_port();
    // Stays at -1 until the fork, which also returns -1 when it fails; the destructor then has
    // nothing to stop.
    pid_t child = -1;
    bool ready = false;

    // settings: more settings; files: more rows and files of the working
    // directory (path, content).
    explicit rest_daemon(const std::string& settings = "",
                         const std::vector<std::pair<std::string, std::string>>& files = {}) {
        // mkdtemp writes the chosen name over the X characters, so it needs an array it can change
        // and not a literal.
        char name[] = "/tmp/korvane-rest-XXXXXX";
        dir = mkdtemp(name);
        // The build's keys, unless the test brings certificates of its own.
        bool own_certificates = false;
        // rfind with position 0 tests for a prefix. One such file is enough to leave out the
        // build's keys.
        for (const auto& file : files)
            own_certificates |= file.first.rfind("certificates/", 0) == 0;
        std::string keys = own_certificates ? "" : seed_daemon_keys(dir);
        // md5 of "adminpw".
        write_text(dir + "/pbx.xml",
                   "<?xml version=\"1.0\"?><pbx-config>" + keys + "<ip_http_port>127.0.0.1:" +
                       std::to_string(http) + "</ip_http_port><ip_https_port>127.0.0.1:" +
                       std::to_string(https) +
                       "</ip_https_port><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/>"
                       "<ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/>"
                       "<ip_sip_udp_port/><ip_sip_tcp_port/><ip_sip_tls_port/>"
                       "<log_event_webserver>9</log_event_webserver>"
                       "<pw_pass>70e76a15da00e6301ade718cc9416f79</pw_pass>" +
                       settings + "</pbx-config>");
        const char* names[] = {"d1.test", "d2.test", "h.test"};
        // Domain d and its alias share the row number d, and the names count from 0, so d = 3 is
        // h.test, the one marked as not visible.
        for (int d = 1; d <= 3; d++) {
            std::string n = std::to_string(d);
            write_text(dir + "/domains/" + n + ".xml",
                       std::string("<row><name>") + names[d - 1] + "</name>" +
                           (d == 3 ? "<visible>false</visible>" : "") + "</row>");
            write_text(dir + "/domain_alias/" + n + ".xml",
                       "<row><domain>" + n + "</domain><name>" + names[d - 1] + "</name></row>");
        }
        // An administrator row without a domain is the system's; the next two name domains 1 and
        // 2.
        write_text(dir + "/admins/1.xml",
                   "<row><name>sysadmin</name><password>Sys-pass-91</password></row>");
        write_text(dir + "/admins/2.xml",
                   "<row><name>dadmin1</name><domain>1</domain><password>Dom1-pass-91</password>"
                   "</row>");
        write_text(dir + "/admins/3.xml",
                   "<row><name>dadmin2</name><domain>2</domain><password>Dom2-pass-91</password>"
                   "</row>");
        // An account is spread over three tables: user_alias holds its name and points to users,
        // whose type and id point to the extensions row. For a = 1 this gives 40 in domain 1, for
        // a = 2 it gives 50 in domain 2. Both e-mail addresses are at d1.test.
        for (int a = 1; a <= 2; a++) {
            std::string n = std::to_string(a);
            write_text(dir + "/users/" + n + ".xml", "<row><alias>" + n + "</alias><domain>" + n +
                                                         "</domain><type>extensions</type><id>" +
                                                         n + "</id></row>");
            write_text(dir + "/user_alias/" + n + ".xml", "<row><user>" + n + "</user><domain>" +
                                                              n + "</domain><name>" +
                                                              std::to_string(30 + 10 * a) +
                                                              "</name></row>");
            write_text(dir + "/extensions/" + n + ".xml",
                       "<row><web_pass>User-pass-" + n +
                           "</web_pass><email_address>ext" + n + "@d1.test</email_address></row>");
        }
        // An agent group of d1.test.
        write_text(dir + "/users/3.xml",
                   "<row><alias>3</alias><domain>1</domain><type>acds</type><id>1</id></row>");
        write_text(dir + "/user_alias/3.xml",
                   "<row><user>3</user><domain>1</domain><name>70</name></row>");
        write_text(dir + "/acds/1.xml", "<row></row>");
        // These come after the usual rows, so a file with the same path replaces the one written
        // above, and of two in the list the later one stays.
        for (auto& f : files)
            write_text(dir + "/" + f.first, f.second);
        // A copy of the web files: the dictionary is saved into the html folder.
        (void)system(("cp -r " + std::string(source_dir()) + "/html " + dir + "/html").c_str());
        child = fork();
        if (child == 0) {
            // The destructor reads this file for sanitizer reports. The child leaves with _exit so
            // that it does not run the exit handlers or flush the buffers it shares with the test
            // process.
            if (!freopen((dir + "/stderr.txt").c_str(), "w", stderr)) _exit(126);
            std::string html = dir + "/html";
            execl(korvane_binary(), korvane_binary(), "--no-daemon", "--dir", dir.c_str(),
                  "--http-dir", html.c_str(), (char*)nullptr);
            // execl returns only when the program could not be started.
            _exit(127);
        }
        // A daemon that never answers ends the loop with ready still false, which the test has to
        // assert.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            ready = port_answers(http);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~rest_daemon() {
        // The check matters because kill with -1 would signal every process that the user may
        // signal.
        if (child > 0) {
            kill(child, SIGTERM);
            // The wait comes before the log is read: the leak sanitizer reports only when the
            // process exits.
            waitpid(child, nullptr, 0);
        }
        // What the sanitizers found in the daemon (in their builds).
        std::stringstream log;
        log << std::ifstream(dir + "/stderr.txt").rdbuf();
        std::string text = log.str();
        for (const char* mark : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"}) {
            size_t at = text.find(mark);
            // The failure message quotes the report from its mark on, 2000 characters at most.
            EXPECT_EQ(at, std::string::npos) << text.substr(at == std::string::npos ? 0 : at, 2000);
        }
        (void)system(("rm -rf " + dir).c_str());
    }
    // A copy would stop the same process and remove the same directory a second time.
    rest_daemon(const rest_daemon&) = delete;
    rest_daemon& operator=(const rest_daemon&) = delete;

    // What the check of rest_peer.py prints (Debian's python3, which has the
    // packages of the tests) ("ok" when everything held).
    std::string check(const std::string& name, const std::string& extra = "",
                      const std::string& script = "rest_peer.py") const {
        // The script gets the check's name, the HTTP port, the HTTPS port and the directory, then
        // extra, which may hold several arguments as it is not quoted. Error output is merged in,
        // so a Python traceback shows up in the failed comparison.
        return run_command("cd " + dir + " && /usr/bin/python3 " + std::string(source_dir()) +
                           "/tests/web/rest/" + script + " " + name + " " + std::to_string(http) +
                           " " + std::to_string(https) + " " + dir + " " + extra + " 2>&1");
    }
};

}  // namespace rest_test
