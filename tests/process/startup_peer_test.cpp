// The daemon's log lines reach a remote syslog server: a python3 UDP
// listener on a free loopback port named by the setting syslog_server_ip.
#include <gtest/gtest.h>

#include "daemon_fixture.h"

namespace {
namespace process_startup_peer {

using namespace daemon_fixture;

// Receives datagrams on 127.0.0.1 and appends each to a file as one line;
// its port is written to a second file once it listens.
struct syslog_listener {
    pid_t pid = -1;
    int port = 0;
    std::string lines_file;

    explicit syslog_listener(const std::string& folder) : lines_file(folder + "/syslog.txt") {
        std::string port_file = folder + "/syslog-port.txt";
        const char* script =
            "import socket, sys\n"
            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "s.bind(('127.0.0.1', 0))\n"
            "out = open(sys.argv[1], 'ab')\n"
            "open(sys.argv[2] + '.new', 'w').write(str(s.getsockname()[1]))\n"
            "import os; os.rename(sys.argv[2] + '.new', sys.argv[2])\n"
            "while True:\n"
            "    data, _ = s.recvfrom(65536)\n"
            "    out.write(data + b'\\n'); out.flush()\n";
        pid = fork();
        if (pid == 0) {
            execlp("python3", "python3", "-c", script, lines_file.c_str(), port_file.c_str(),
                   (char*)nullptr);
            _exit(127);
        }
        if (eventually([&] { return !read_all(port_file).empty(); }))
            port = std::stoi(read_all(port_file));
    }
    ~syslog_listener() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

TEST(startup_peer, log_lines_reach_the_syslog_server) {
    work_dir dir;
    syslog_listener listener(dir.path);
    ASSERT_GT(listener.port, 0) << "python3 listener did not start";
    std::string target = "127.0.0.1:" + std::to_string(listener.port);
    write_text(dir.path + "/pbx.xml",
               test_settings(free_port(), "<syslog_server_ip>" + target + "</syslog_server_ip>"));
    pid_t child = start_foreground(dir);
    ASSERT_GT(child, 0);
    std::string version_line = std::string("Starting up version ") + KORVANE_VERSION;
    EXPECT_TRUE(eventually([&] {
        return read_all(listener.lines_file).find(version_line) != std::string::npos;
    })) << read_all(listener.lines_file);
    EXPECT_EQ(stop_and_wait(child), 0);
    // One datagram per line in the BSD form: the priority (facility 16,
    // severity 1 for a line of level 1), a time stamp, the host name, the text.
    std::string lines = read_all(listener.lines_file);
    size_t at = lines.find(version_line);
    ASSERT_NE(at, std::string::npos);
    size_t start = lines.rfind('\n', at);
    std::string line =
        lines.substr(start == std::string::npos ? 0 : start + 1,
                     at + version_line.size() - (start == std::string::npos ? 0 : start + 1));
    EXPECT_EQ(line.rfind("<129>", 0), 0u) << line;
}

}  // namespace process_startup_peer
}  // namespace
