// The daemon run as a real process in a scratch working directory, on free
// loopback ports and with the DHCP listener off: the detached start with its
// PID file, the eight threads, the listening ports of both address families,
// a data upgrade, the log file and the orderly stop on SIGTERM.
#include "process/startup.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/paths.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct scratch_dir {
    std::string path;
    scratch_dir() {
        char name[] = "/tmp/korvane-startup-XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch_dir() { (void)system(("rm -rf " + path).c_str()); }
};

std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& data) {
    std::string folder = path.substr(0, path.rfind('/'));
    (void)system(("mkdir -p " + folder).c_str());
    std::ofstream(path) << data;
}

bool has_ipv6_loopback() {
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = bind(s, (sockaddr*)&a, sizeof a) == 0;
    close(s);
    return ok;
}

// A TCP port that is free on 127.0.0.1 (and on ::1 when there is one).
int free_port() {
    for (int attempt = 0; attempt < 20; attempt++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(s, (sockaddr*)&a, sizeof a);
        getsockname(s, (sockaddr*)&a, &n);
        close(s);
        int port = ntohs(a.sin_port);
        if (!has_ipv6_loopback()) return port;
        int s6 = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 b = {};
        b.sin6_family = AF_INET6;
        b.sin6_addr = in6addr_loopback;
        b.sin6_port = htons(uint16_t(port));
        bool free6 = bind(s6, (sockaddr*)&b, sizeof b) == 0;
        close(s6);
        if (free6) return port;
    }
    return 0;
}

// The settings of a test run: the web port on both loopback addresses,
// every other listener and the DHCP listener off.
std::string test_settings(int http_port, const std::string& extra) {
    std::string listen = "127.0.0.1:" + std::to_string(http_port);
    if (has_ipv6_loopback()) listen += " [::1]:" + std::to_string(http_port);
    return "<?xml version=\"1.0\"?><pbx-config><ip_http_port>" + listen +
           "</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/>"
           "<ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/>" +
           extra + "</pbx-config>";
}

int thread_count(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

bool process_alive(pid_t pid) {
    std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
    return !status.empty() && status.find("State:\tZ") == std::string::npos;
}

// Polls until the condition holds or about five seconds have passed.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 250; i++) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Starts the daemon in the foreground with its stderr in the directory.
pid_t start_foreground(const scratch_dir& dir, const char* extra1 = nullptr,
                       const char* extra2 = nullptr) {
    pid_t child = fork();
    if (child == 0) {
        if (!freopen((dir.path + "/stderr.txt").c_str(), "w", stderr)) _exit(126);
        execl(korvane_binary(), korvane_binary(), "--no-daemon", "--dir", dir.path.c_str(), extra1,
              extra2, (char*)nullptr);
        _exit(127);
    }
    return child;
}

int stop_and_wait(pid_t child) {
    kill(child, SIGTERM);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Connects to the port; true when the daemon accepts and keeps the connection.
bool connection_is_held(int family, int port) {
    int s = socket(family, SOCK_STREAM, 0);
    sockaddr_storage address = {};
    socklen_t length;
    if (family == AF_INET) {
        auto* a = (sockaddr_in*)&address;
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(uint16_t(port));
        length = sizeof *a;
    } else {
        auto* a = (sockaddr_in6*)&address;
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(uint16_t(port));
        length = sizeof *a;
    }
    bool held = connect(s, (sockaddr*)&address, length) == 0;
    if (held) {
        pollfd p = {s, POLLIN, 0};
        held = poll(&p, 1, 200) == 0;  // no data and no end within 200 ms
    }
    close(s);
    return held;
}

TEST(startup, detached_daemon_with_pid_file_and_eight_threads) {
    scratch_dir dir;
    write_text(dir.path + "/pbx.xml", test_settings(free_port(), ""));
    std::string pid_file = dir.path + "/korvane.pid";
    std::string command =
        std::string(korvane_binary()) + " --dir " + dir.path + " --pidfile " + pid_file;
    ASSERT_EQ(system(command.c_str()), 0);

    std::string pid_text = read_all(pid_file);
    ASSERT_FALSE(pid_text.empty());
    EXPECT_EQ(pid_text.find_first_not_of("0123456789"), std::string::npos) << pid_text;
    struct stat st;
    ASSERT_EQ(stat(pid_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    pid_t pid = pid_t(std::stoi(pid_text));
    EXPECT_TRUE(eventually([&] { return thread_count(pid) == 8; })) << thread_count(pid);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
    EXPECT_NE(access(pid_file.c_str(), F_OK), 0) << "the stop removes the PID file";
}

TEST(startup, foreground_run_serves_both_families_and_stops_with_status_0) {
    scratch_dir dir;
    int port = free_port();
    write_text(dir.path + "/pbx.xml", test_settings(port, ""));
    std::string pid_file = dir.path + "/korvane.pid";
    pid_t child = start_foreground(dir, "--pidfile", pid_file.c_str());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(eventually([&] { return thread_count(child) == 8; })) << thread_count(child);
    EXPECT_TRUE(eventually([&] { return connection_is_held(AF_INET, port); }));
    if (has_ipv6_loopback()) {
        EXPECT_TRUE(connection_is_held(AF_INET6, port));
    }
    EXPECT_NE(access(pid_file.c_str(), F_OK), 0) << "no PID file in the foreground";
    EXPECT_EQ(stop_and_wait(child), 0);
    std::string err = read_all(dir.path + "/stderr.txt");
    EXPECT_EQ(err.rfind("Starting up\n", 0), 0u) << err;
    EXPECT_NE(err.find("Stopping on signal 15"), std::string::npos) << err;
}

// Connections beyond http_threads are accepted and closed at once, so they
// do not wait in the listen queue.
TEST(startup, connections_beyond_the_limit_are_closed) {
    scratch_dir dir;
    int port = free_port();
    write_text(dir.path + "/pbx.xml", test_settings(port, "<http_threads>2</http_threads>"));
    pid_t child = start_foreground(dir);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, port); }));
    auto connect_to = [&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        EXPECT_EQ(connect(s, (sockaddr*)&a, sizeof a), 0);
        return s;
    };
    // The probe's own connection is gone before the three are made.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int first = connect_to(), second = connect_to();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int third = connect_to();
    pollfd p = {third, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    char byte;
    EXPECT_EQ(read(third, &byte, 1), 0) << "the third connection is closed";
    p = {first, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "the first stays open";
    EXPECT_EQ(stop_and_wait(child), 0);
    EXPECT_NE(read_all(dir.path + "/stderr.txt")
                  .find("Current number of HTTP requests 2 has reached maximum 2"),
              std::string::npos);
    for (int s : {first, second, third})
        close(s);
}

// A data set of an older version: the settings file still has a retired
// setting, and the start converts it, saves the file (without the port given
// on the command line) and logs to the file the settings name.
TEST(startup, upgrades_an_old_data_set_and_logs_to_its_file) {
    scratch_dir dir;
    int port = free_port();
    write_text(dir.path + "/pbx.xml",
               test_settings(free_port(),
                             "<version>2.0.4</version><record_end>*72</record_end>"
                             "<log_filename>log-$.txt</log_filename>"));
    write_text(dir.path + "/domains/1.xml", "<row><name>example.com</name></row>");
    std::string port_text = std::to_string(port);
    pid_t child = start_foreground(dir, "--http-port", port_text.c_str());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(eventually([&] { return thread_count(child) == 8; }));
    EXPECT_TRUE(eventually([&] { return connection_is_held(AF_INET, port); }))
        << "the command-line port serves this run";
    EXPECT_EQ(stop_and_wait(child), 0);

    std::string settings = read_all(dir.path + "/pbx.xml");
    EXPECT_NE(settings.find("<version>5.1.0</version>"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("<ip_http_port>" + port_text), std::string::npos) << settings;
    EXPECT_EQ(settings.find("record_end"), std::string::npos);
    // Files and folders the daemon creates are private to its user.
    for (const char* created : {"/recordings/index.txt", "/mohs/1.xml", "/mohs"}) {
        struct stat st;
        ASSERT_EQ(stat((dir.path + created).c_str(), &st), 0) << created;
        EXPECT_EQ(st.st_mode & 0077, 0u) << created;
    }
    std::string domain = read_all(dir.path + "/domains/1.xml");
    EXPECT_NE(domain.find("<record_end>*72</record_end>"), std::string::npos) << domain;
    EXPECT_NE(domain.find("<code_connect>*601</code_connect>"), std::string::npos);

    std::string log;
    DIR* d = opendir(dir.path.c_str());
    while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind("log-", 0) == 0)
            log = read_all(dir.path + "/" + e->d_name);
    closedir(d);
    EXPECT_NE(log.find(std::string("Starting up version ") + KORVANE_VERSION), std::string::npos)
        << log;
    EXPECT_NE(log.find("Stopping on signal 15"), std::string::npos) << log;
}

TEST(startup, program_name_is_the_resolved_executable) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    str name = resolve_program_name("typed-name");
    EXPECT_EQ(std::string(str_data(name), size_t(str_length(name))), std::string(self, size_t(n)));
}

}  // namespace
