// The daemon run as a real process in a scratch working directory, on free
// loopback ports and with the DHCP listener off: the detached start with its
// PID file, the eight threads, the listening ports of both address families,
// a data upgrade, the log file and the orderly stop on SIGTERM.
#include "process/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "daemon_fixture.h"

namespace {
namespace process_startup {

using namespace daemon_fixture;

TEST(startup, detached_daemon_with_pid_file_and_eight_threads) {
    work_dir dir;
    write_text(dir.path + "/pbx.xml", test_settings(free_port(), ""));
    std::string pid_file = dir.path + "/korvane.pid";
    std::string command = std::string(korvane_binary()) + " --dir " + dir.path + " --http-dir " +
                          checkout_html() + " --pidfile " + pid_file;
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
    work_dir dir;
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

// Connections to a listener beyond http_threads are accepted and closed at
// once, so they do not wait in the listen queue. (They come from different
// addresses: one address may hold only a quarter of http_threads, at least
// one.)
TEST(startup, connections_beyond_the_limit_are_closed) {
    work_dir dir;
    int port = free_port();
    write_text(dir.path + "/pbx.xml", test_settings(port, "<http_threads>2</http_threads>"));
    pid_t child = start_foreground(dir);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, port); }));
    uint32_t source = 0x7f000001;  // 127.0.0.1, then .2 and .3
    auto connect_to = [&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source++);
        EXPECT_EQ(bind(s, (sockaddr*)&from, sizeof from), 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        EXPECT_EQ(connect(s, (sockaddr*)&a, sizeof a), 0);
        return s;
    };
    // The probe's own connection is gone before the three are made, and the
    // daemon has taken the first two when the third comes.
    EXPECT_TRUE(eventually([&] { return tcp_port_state_of(port).open == 0; }));
    int first = connect_to(), second = connect_to();
    EXPECT_TRUE(eventually([&] {
        tcp_port_state state = tcp_port_state_of(port);
        return state.open == 2 && state.waiting == 0;
    }));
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
    work_dir dir;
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

// The first start makes the system's own key and certificate and keeps it as
// the one "default" row, and the P-256 pair of browser calls as the one
// "browser" row; the second start loads those rows and makes no others.
// Both read the time zones from the built-in file store beside the program,
// although neither the working directory nor the checkout's web files have
// them.
TEST(startup, own_certificate_made_once_and_time_zones_read) {
    work_dir dir;
    write_text(dir.path + "/pbx.xml", test_settings(free_port(), ""));
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> first;
    for (int run = 0; run < 2; run++) {
        pid_t child = start_foreground(dir, "--log", "9");
        ASSERT_GT(child, 0);
        EXPECT_TRUE(eventually([&] { return thread_count(child) == 8; }));
        EXPECT_EQ(stop_and_wait(child), 0);
        std::string err = read_all(dir.path + "/stderr.txt");
        EXPECT_NE(err.find("Found time zones"), std::string::npos) << run;
        EXPECT_NE(err.find(" Europe/Berlin "), std::string::npos) << run;
        EXPECT_EQ(err.find("File timezones.xml not found"), std::string::npos) << run;
        EXPECT_EQ(err.find("Made a self-signed certificate") != std::string::npos, run == 0) << run;
        EXPECT_EQ(err.find("Made a self-signed P-256 certificate") != std::string::npos, run == 0)
            << run;

        for (const char* type : {"default", "browser"}) {
            auto rows =
                rows_holding(dir.path + "/certificates", std::string("<type>") + type + "</type>");
            ASSERT_EQ(rows.size(), 1u) << run << type;
            EXPECT_NE(rows[0].second.find("BEGIN CERTIFICATE"), std::string::npos);
            EXPECT_NE(rows[0].second.find("<private encrypted=\"true\">"), std::string::npos)
                << "the key is stored enciphered";
            EXPECT_EQ(rows[0].second.find("PRIVATE KEY"), std::string::npos);
            struct stat st;
            ASSERT_EQ(stat((dir.path + "/certificates/" + rows[0].first).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0077, 0u) << "the private key is not readable by others";
            if (run == 0)
                first[type] = rows;
            else
                EXPECT_EQ(rows, first[type]) << "the row of the first start is kept unchanged";
        }
    }
    // The trusted authorities were seeded beside it.
    EXPECT_FALSE(rows_holding(dir.path + "/certificates", "<type>server</type>").empty());
}

TEST(startup, html_directory_of_the_web_files) {
    work_dir dir;
    std::string build = dir.path + "/checkout/build";
    write_text(build + "/korvane", "");
    write_text(dir.path + "/checkout/html/timezones.xml", "");
    write_text(dir.path + "/installed/html/timezones.xml", "");
    write_text(dir.path + "/installed/korvane", "");
    std::string cwd(4096, 0);
    ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    struct {
        std::string given, program, expected;
    } cases[] = {
        {"/srv/web/", build + "/korvane", "/srv/web/"},
        {"", build + "/korvane", build + "/../html"},
        {"", dir.path + "/installed/korvane", dir.path + "/installed/html"},
        {"", "/nowhere/korvane", "html"},
        {"", "korvane", "html"},
    };
    for (auto& c : cases) {
        str found = find_html_directory(str(c.given.c_str()), str(c.program.c_str()));
        EXPECT_EQ(std::string(str_data(found), size_t(str_length(found))), c.expected) << c.program;
    }
    // An html folder in the working directory comes first.
    write_text(dir.path + "/html/timezones.xml", "");
    str found = find_html_directory(str_empty, str((build + "/korvane").c_str()));
    EXPECT_EQ(std::string(str_data(found), size_t(str_length(found))), "html");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(startup, program_name_is_the_resolved_executable) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    str name = resolve_program_name("typed-name");
    EXPECT_EQ(std::string(str_data(name), size_t(str_length(name))), std::string(self, size_t(n)));
}

}  // namespace process_startup
}  // namespace
