// A software update served by python3 -m http.server: the list and its
// files are fetched by address, checked and written into the installation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/encoding.h"
#include "crypto/sha256.h"
#include "net/tcp.h"
#include "process/software_update.h"
#include "process/startup.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "tests/net/web_client_loop.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_software_update_peer {

// Runs a whole update against a real HTTP server in a child process. The test writes three files
// and a list naming them, picks a port, forks the server on it and waits until it accepts
// connections before starting the update. Progress is read from the globals update_finished,
// update_success and update_done, which change while the test itself keeps running web client
// passes. One listed hash is wrong on purpose, so the run must finish with all three files counted
// but without success.
int free_port() {
    tcp_listener l;
    open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1")));
    return tcp_listener_port(l);
}

bool wait_listening(int port) {
    for (int i = 0; i < 1000; i++) {  // twenty seconds at most
        // Each try opens a new socket, because POSIX leaves a socket's state unspecified after a
        // failed connect.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        usleep(20000);
    }
    return false;
}

TEST(SoftwareUpdatePeer, FetchesAndChecksEveryFile) {
    scratch_dir dir;
    ctrl_load_registry();
    program_name = str((dir.path + "/korvane").c_str());
    char served[] = "/tmp/korvane-update-XXXXXX";
    ASSERT_TRUE(mkdtemp(served));
    std::string root(served);
    // The port must be known before the server starts, since the links inside the list carry it.
    int port = free_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::string good = "new prompt", program = "#!/bin/true\n";
    write_whole(root + "/prompt.wav", good);
    write_whole(root + "/korvane.bin", program);
    write_whole(root + "/bad.txt", "changed on the way");
    auto sha = [](const std::string& s) {
        return text_of(hex_encode(sha256(str(s.data(), int(s.size()))), false));
    };
    // bad.txt is listed with the hash of "expected" but served as "changed on the way", so it
    // alone must be refused.
    write_whole(root + "/list.xml",
                "<update-list><file link=\"" + base + "prompt.wav\" name=\"audio_en/p.wav\" hash=\"" +
                    sha(good) + "\"/><file link=\"" + base + "bad.txt\" name=\"bad.txt\" hash=\"" +
                    sha("expected") + "\"/><file link=\"" + base +
                    "korvane.bin\" name=\"korvane\" type=\"executable\" hash=\"" + sha(program) +
                    "\"/></update-list>");
    pid_t server = fork();
    if (server == 0) {
        // _exit keeps the forked child from running the test program's exit handlers or flushing
        // its copied buffers.
        if (chdir(served) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::string p = std::to_string(port);
        execl("/usr/bin/python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1",
              nullptr);
        _exit(127);
    }
    ASSERT_TRUE(wait_listening(port));
    update_finished = false;
    start_software_update(str((base + "list.xml").c_str()));
    time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
    // Nothing is fetched unless these passes run; the deadline keeps a stalled transfer from
    // hanging the test.
    while (!update_finished && time_ns_now() < deadline)
        run_web_client_pass(20);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    EXPECT_TRUE(update_finished);
    EXPECT_FALSE(update_success);
    EXPECT_EQ(update_done, 3);
    EXPECT_EQ(read_whole("audio_en/p.wav"), good);
    EXPECT_FALSE(exists("bad.txt"));
    EXPECT_EQ(read_whole("korvane"), program);
    EXPECT_EQ(access("korvane", X_OK), 0);
    run(("rm -rf " + root).c_str());
}

}  // namespace process_software_update_peer
}  // namespace
