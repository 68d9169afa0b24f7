// The IMAP client against a python3 IMAP server over TLS on loopback: the
// greeting starts the login, the tagged completions move it to SELECT, and a
// literal over the limit ends the connection.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "crypto/tls_credentials.h"
#include "mail_fixture.h"
#include "support/paths.h"
#include "support/shell.h"

namespace {

class imap_peer : public mail_fixture {
  protected:
    void SetUp() override {
        mail_fixture::SetUp();
        certs = dir.path + "/certs";
        run_command("mkdir " + certs + " && cd " + certs +
                    " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                    "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=DNS:127.0.0.1 2>/dev/null");
        std::ifstream in(certs + "/cert.pem");
        std::stringstream s;
        s << in.rdbuf();
        tls_add_trusted_root(tls_pem_blocks(str(s.str().c_str()), "CERTIFICATE")[0]);
    }
    void TearDown() override {
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        tls_clear_trusted_roots();
        mail_fixture::TearDown();
    }
    void start(const char* mode) {
        tcp_listener l;
        open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1")));
        port = tcp_listener_port(l);
        close_tcp_listener(l);
        log = dir.path + "/imap.log";
        server = fork();
        if (server == 0) {
            std::string script = std::string(source_dir()) + "/tests/interfaces/imap_fixture.py";
            execl("/usr/bin/python3", "python3", script.c_str(), mode, std::to_string(port).c_str(),
                  log.c_str(), (certs + "/cert.pem").c_str(), (certs + "/key.pem").c_str(),
                  (char*)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500 && run_command("timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/" +
                                               std::to_string(port) + "' 2>/dev/null && echo up") !=
                                       "up";
             i++)
            usleep(20000);
    }
    template <class F>
    bool run_until(F done) {
        time_ns deadline = time_ns_now() + time_ns_from_seconds(20);
        while (!done()) {
            if (time_ns_now() > deadline) return false;
            std::vector<pollfd> entries;
            imap_client_prepare(entries);
            if (poll(entries.data(), nfds_t(entries.size()), 20) > 0)
                imap_client_handle(entries.data(), entries.size());
        }
        return true;
    }
    std::string certs, log;
    int port = 0;
    pid_t server = -1;
};

TEST_F(imap_peer, greeting_starts_login_then_select) {
    start("plain");
    int id = imap_connect(str("127.0.0.1"), port, str("user"), str("p\"w"), 0);
    imap_client& c = imap_clients[id];
    ASSERT_TRUE(run_until([&] { return c.login_stage == 2 && str_length(c.receive_buffer) == 0 &&
                                       c.tag_counter == 3; }));
    // The SELECT completion is read; nothing answered stays in the buffer.
    ASSERT_TRUE(run_until([&] {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str() == "a051 login user \"p\\\"w\"\r\na052 select inbox\r\n";
    }));
    imap_close(id);
}

TEST_F(imap_peer, oversized_literal_ends_the_connection) {
    start("literal");
    int id = imap_connect(str("127.0.0.1"), port, str("user"), str("p\"w"), 0);
    imap_client& c = imap_clients[id];
    ASSERT_TRUE(run_until([&] { return !tcp_is_open(c.connection); }));
    EXPECT_EQ(c.login_stage, 1);
    imap_close(id);
}

}  // namespace
