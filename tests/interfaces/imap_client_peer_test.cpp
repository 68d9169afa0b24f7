// The IMAP client against a python3 IMAP server over TLS on loopback: the
// greeting starts the login, the tagged completions move it to SELECT, and a
// literal over the limit ends the connection. Then against dovecot, run from
// a scratch folder with its own configuration: the login of a passwd-file
// user and the SELECT of the INBOX over TLS.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log_memory.h"
#include "crypto/tls_credentials.h"
#include "mail_fixture.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/shell.h"

namespace {
namespace interfaces_imap_client_peer {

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
    void pick_port() {
        tcp_listener l;
        open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1")));
        port = tcp_listener_port(l);
        close_tcp_listener(l);
    }
    void wait_for_port() {
        for (int i = 0; i < 500 && run_command("timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/" +
                                               std::to_string(port) + "' 2>/dev/null && echo up") !=
                                       "up";
             i++)
            usleep(20000);
    }
    void start(const char* mode) {
        pick_port();
        log = dir.path + "/imap.log";
        server = fork();
        if (server == 0) {
            std::string script = std::string(source_dir()) + "/tests/interfaces/imap_fixture.py";
            execl("/usr/bin/python3", "python3", script.c_str(), mode, std::to_string(port).c_str(),
                  log.c_str(), (certs + "/cert.pem").c_str(), (certs + "/key.pem").c_str(),
                  (char*)nullptr);
            _exit(127);
        }
        wait_for_port();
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

// dovecot as unprivileged as it runs: everything (configuration, sockets,
// state, log, mail) in a folder of the scratch directory, all processes as
// the test's own user, or as "nobody" when the test runs as root. It listens
// for implicit TLS only, on a free loopback port.
class imap_dovecot : public imap_peer {
  protected:
    void SetUp() override {
        imap_peer::SetUp();
        logging_active = true;
        set_log_level(LOG_EMAIL, str("9"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    void TearDown() override {
        if (server > 0) {
            // The master stops its services before it exits.
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
            server = -1;
        }
        set_log_level(LOG_EMAIL, str("0"));
        set_log_max_entries(0);
        logging_active = false;
        imap_peer::TearDown();
    }
    void start_dovecot(const std::string& password) {
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (uid == 0) {
            const passwd* nobody = getpwnam("nobody");
            ASSERT_NE(nobody, nullptr);
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
            // The unprivileged processes pass through the scratch directory.
            chmod(dir.path.c_str(), 0711);
        }
        const passwd* user = getpwuid(uid);
        const group* grp = getgrgid(gid);
        ASSERT_TRUE(user != nullptr && grp != nullptr);
        folder = dir.path + "/dovecot";
        std::filesystem::create_directories(folder + "/home");
        std::filesystem::copy_file(certs + "/cert.pem", folder + "/cert.pem");
        std::filesystem::copy_file(certs + "/key.pem", folder + "/key.pem");
        pick_port();
        write_whole(folder + "/users", "user:{PLAIN}" + password + ":" + std::to_string(uid) + ":" +
                                           std::to_string(gid) + "::" + folder + "/home\n");
        // Without root nothing can chroot: the login and anvil services stay
        // where they are.
        std::string conf = R"(protocols = imap
listen = 127.0.0.1
base_dir = FOLDER/run
state_dir = FOLDER/state
log_path = FOLDER/dovecot.log
default_login_user = USER
default_internal_user = USER
default_internal_group = GROUP
first_valid_uid = 1
ssl = required
ssl_cert = <FOLDER/cert.pem
ssl_key = <FOLDER/key.pem
mail_location = maildir:~/mail
passdb {
  driver = passwd-file
  args = scheme=PLAIN FOLDER/users
}
userdb {
  driver = passwd-file
  args = FOLDER/users
}
service anvil {
  chroot =
}
service imap-login {
  chroot =
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = PORT
  }
}
)";
        const std::pair<std::string, std::string> values[] = {{"FOLDER", folder},
                                                              {"USER", user->pw_name},
                                                              {"GROUP", grp->gr_name},
                                                              {"PORT", std::to_string(port)}};
        for (auto& [name, value] : values)
            for (size_t at; (at = conf.find(name)) != std::string::npos;)
                conf.replace(at, name.size(), value);
        const std::string conf_path = folder + "/dovecot.conf";
        write_whole(conf_path, conf);
        for (auto& e : std::filesystem::recursive_directory_iterator(folder))
            ASSERT_EQ(lchown(e.path().c_str(), uid, gid), 0);
        ASSERT_EQ(chown(folder.c_str(), uid, gid), 0);
        server = fork();
        if (server == 0) {
            int out = open((dir.path + "/dovecot-stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                           0600);
            dup2(out, 1);
            dup2(out, 2);
            if (getuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(125);
            execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", conf_path.c_str(), (char*)nullptr);
            _exit(127);
        }
        wait_for_port();
    }
    // The completions the client logged as received, in order.
    static std::string received_completions() {
        std::string all;
        for (const log_entry& e : get_log_entries().entries)
            if (text_of(e.message).rfind("IMAP: Received ", 0) == 0) all += text_of(e.extra);
        return all;
    }
    std::string folder;
};

TEST_F(imap_dovecot, logs_in_and_selects_the_inbox_over_tls) {
    // A quote and a backslash need the quoted form of the password.
    ASSERT_NO_FATAL_FAILURE(start_dovecot("p\"w\\1"));
    ASSERT_TRUE(std::filesystem::exists(folder + "/dovecot.log"))
        << read_whole(dir.path + "/dovecot-stderr.txt");
    int id = imap_connect(str("127.0.0.1"), port, str("user"), str("p\"w\\1"), 0);
    ASSERT_TRUE(run_until([&] {
        return received_completions().find("\r\na052 ") != std::string::npos ||
               !tcp_is_open(imap_clients[id].connection);
    })) << received_completions();
    std::string completions = received_completions();
    EXPECT_NE(completions.find("\r\na051 OK "), std::string::npos) << completions;
    EXPECT_NE(completions.find("\r\na052 OK [READ-WRITE] "), std::string::npos) << completions;
    EXPECT_NE(completions.find("\r\n* 0 EXISTS\r\n"), std::string::npos) << completions;
    // Dovecot's log process writes the login line a moment after the answer.
    std::string server_log;
    time_ns deadline = time_ns_now() + time_ns_from_seconds(20);
    for (;;) {
        server_log = read_whole(folder + "/dovecot.log");
        if (server_log.find("Login: ") != std::string::npos || time_ns_now() > deadline) break;
        usleep(20000);
    }
    EXPECT_NE(server_log.find("Login: user=<user>, method=PLAIN"), std::string::npos) << server_log;
    EXPECT_NE(server_log.find(", TLS, "), std::string::npos) << server_log;
    imap_close(id);
}

}  // namespace interfaces_imap_client_peer
}  // namespace
