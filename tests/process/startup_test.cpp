// The daemon run as a real process in a scratch working directory: the
// detached start with its PID file, the eight threads, the foreground run,
// and the orderly stop on SIGTERM.
#include "process/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/paths.h"

#include <dirent.h>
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

TEST(startup, detached_daemon_with_pid_file_and_eight_threads) {
    scratch_dir dir;
    std::string pid_file = dir.path + "/korvane.pid";
    std::string command = std::string(korvane_binary()) + " --dir " + dir.path + " --pidfile " +
                          pid_file + " --ipv6 false";
    ASSERT_EQ(system(command.c_str()), 0);

    std::string pid_text = read_all(pid_file);
    ASSERT_FALSE(pid_text.empty());
    EXPECT_EQ(pid_text.find_first_not_of("0123456789"), std::string::npos) << pid_text;
    struct stat st;
    ASSERT_EQ(stat(pid_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    pid_t pid = pid_t(std::stoi(pid_text));
    EXPECT_TRUE(eventually([&] { return thread_count(pid) == 8; })) << thread_count(pid);
    EXPECT_EQ(read_all("/proc/" + std::to_string(pid) + "/cwd/korvane.pid"), pid_text);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
    EXPECT_NE(access(pid_file.c_str(), F_OK), 0) << "the stop removes the PID file";
}

TEST(startup, foreground_run_stops_on_sigterm_with_status_0) {
    scratch_dir dir;
    std::string pid_file = dir.path + "/korvane.pid";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        freopen((dir.path + "/stderr.txt").c_str(), "w", stderr);
        execl(korvane_binary(), korvane_binary(), "--no-daemon", "--dir", dir.path.c_str(),
              "--pidfile", pid_file.c_str(), "--ipv6", "false", (char*)nullptr);
        _exit(127);
    }
    EXPECT_TRUE(eventually([&] { return thread_count(child) == 8; })) << thread_count(child);
    EXPECT_NE(access(pid_file.c_str(), F_OK), 0) << "no PID file in the foreground";
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string err = read_all(dir.path + "/stderr.txt");
    EXPECT_EQ(err.rfind("Starting up\n", 0), 0u) << err;
    EXPECT_NE(err.find("Stopping on signal 15"), std::string::npos) << err;
}

void write_text(const std::string& path, const std::string& data) {
    std::string folder = path.substr(0, path.rfind('/'));
    (void)system(("mkdir -p " + folder).c_str());
    std::ofstream(path) << data;
}

// A data set of an older version: the settings file still has a retired
// setting, and the start converts it, saves the file (without the port given
// on the command line) and logs to the file the settings name.
TEST(startup, upgrades_an_old_data_set_and_logs_to_its_file) {
    scratch_dir dir;
    write_text(dir.path + "/pbx.xml",
               "<?xml version=\"1.0\"?><pbx-config><version>2.0.4</version>"
               "<ip_http_port>8080</ip_http_port><record_end>*72</record_end>"
               "<log_filename>log-$.txt</log_filename></pbx-config>");
    write_text(dir.path + "/domains/1.xml", "<row><name>example.com</name></row>");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        freopen("/dev/null", "w", stderr);
        execl(korvane_binary(), korvane_binary(), "--no-daemon", "--dir", dir.path.c_str(),
              "--http-port", "8123", "--ipv6", "false", (char*)nullptr);
        _exit(127);
    }
    EXPECT_TRUE(eventually([&] { return thread_count(child) == 8; }));
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string settings = read_all(dir.path + "/pbx.xml");
    EXPECT_NE(settings.find("<version>5.1.0</version>"), std::string::npos) << settings;
    EXPECT_NE(settings.find("<ip_http_port>8080</ip_http_port>"), std::string::npos);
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
