// The daemon run as a real process: a scratch working directory, free
// loopback ports, the settings of a test run, and waits on the process.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/background_command.h"
#include "support/daemon_keys.h"
#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"

namespace daemon_fixture {

struct work_dir {
    std::string path;
    work_dir() {
        char name[] = "/tmp/korvane-startup-XXXXXX";
        path = mkdtemp(name);
    }
    ~work_dir() { (void)system(("rm -rf " + path).c_str()); }
};

inline std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_text(const std::string& path, const std::string& data) {
    std::string folder = path.substr(0, path.rfind('/'));
    (void)system(("mkdir -p " + folder).c_str());
    std::ofstream(path) << data;
}

inline bool has_ipv6_loopback() {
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
inline int free_port() {
    return free_loopback_port(has_ipv6_loopback());
}

// The settings of a test run: the web port on both loopback addresses,
// every other listener and the DHCP listener off.
inline std::string test_settings(int http_port, const std::string& extra) {
    std::string listen = "127.0.0.1:" + std::to_string(http_port);
    if (has_ipv6_loopback()) listen += " [::1]:" + std::to_string(http_port);
    return "<?xml version=\"1.0\"?><pbx-config><ip_http_port>" + listen +
           "</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/>"
           "<ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/>" +
           extra + "</pbx-config>";
}

// The daemon's own threads. A sanitizer runtime's threads (ThreadSanitizer
// starts its own) block every signal; the daemon's threads block none.
inline int thread_count(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string status = read_all(tasks + "/" + e->d_name + "/status");
        size_t at = status.find("SigBlk:\t");
        unsigned long long blocked =
            at == std::string::npos ? 0 : std::stoull(status.substr(at + 8, 16), nullptr, 16);
        if (__builtin_popcountll(blocked) < 32) n++;
    }
    closedir(d);
    return n;
}

inline bool process_alive(pid_t pid) {
    std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
    return !status.empty() && status.find("State:\tZ") == std::string::npos;
}

// Polls until the condition holds or thirty seconds have passed: ample for
// a loaded machine and the sanitizer build, and no wait once it holds.
template <class F>
inline bool eventually(F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Polls like `eventually` for up to the seconds given: for the calls the
// daemon places at a minute's keep-alive run, and the waits longer than
// thirty seconds they bring.
template <class F>
inline bool within(int seconds, F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// The kernel's view of the daemon's side of an IPv4 TCP port, from
// /proc/net/tcp: connections waiting to be accepted, and connections open
// on the port (accepted or waiting) that the daemon has not closed yet.
struct tcp_port_state {
    int waiting = 0;
    int open = 0;
};

inline tcp_port_state tcp_port_state_of(int port) {
    tcp_port_state state;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // "sl: local_address rem_address st tx_queue:rx_queue ..." in hex.
        std::istringstream fields(line);
        std::string slot, local, remote, st, queues;
        fields >> slot >> local >> remote >> st >> queues;
        size_t colon = local.find(':');
        if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        int state_code = std::stoi(st, nullptr, 16);
        if (state_code == 0x0A)  // listening: rx_queue is the accept queue
            state.waiting += std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
        else if (state_code == 0x01 || state_code == 0x08)  // established, close wait
            state.open++;
    }
    return state;
}

// The web files of the checkout: the build folder may lie anywhere, so the
// daemon is not left to find them beside its executable.
inline std::string checkout_html() {
    return std::string(source_dir()) + "/html";
}

// Starts the daemon in the foreground with its stderr in the directory.
inline pid_t start_foreground(const work_dir& dir, const char* extra1 = nullptr,
                              const char* extra2 = nullptr) {
    std::string html = checkout_html();
    pid_t child = fork();
    if (child == 0) {
        if (!freopen((dir.path + "/stderr.txt").c_str(), "w", stderr)) _exit(126);
        execl(korvane_binary(), korvane_binary(), "--no-daemon", "--dir", dir.path.c_str(),
              "--http-dir", html.c_str(), extra1, extra2, (char*)nullptr);
        _exit(127);
    }
    return child;
}

inline int stop_and_wait(pid_t child) {
    kill(child, SIGTERM);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Connects to the port; true when the daemon accepts and keeps the connection.
inline bool connection_is_held(int family, int port) {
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

// The files of a table folder in the working directory whose text holds the
// given piece, by name.
inline std::vector<std::pair<std::string, std::string>> rows_holding(const std::string& folder,
                                                                     const std::string& piece) {
    std::vector<std::pair<std::string, std::string>> rows;
    DIR* d = opendir(folder.c_str());
    if (!d) return rows;
    while (dirent* e = readdir(d)) {
        std::string text = read_all(folder + "/" + e->d_name);
        if (e->d_name[0] != '.' && text.find(piece) != std::string::npos)
            rows.emplace_back(e->d_name, text);
    }
    closedir(d);
    return rows;
}

// Counts the occurrences of the piece in the text.
inline int occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

// The media figures a browser page printed as "media: DTLS sent N
// received M" (web_peer/webphone.py, webcall.py); found false without.
struct page_media {
    bool found = false;
    std::string dtls;
    int sent = 0, received = 0;
};
inline page_media read_page_media(const std::string& output) {
    page_media m;
    size_t at = output.find("media: ");
    if (at == std::string::npos) return m;
    m.found = true;
    std::istringstream words(output.substr(at + 7));
    std::string sent_word, received_word;
    words >> m.dtls >> sent_word >> m.sent >> received_word >> m.received;
    return m;
}

// The Call-ID of the first message in a sipp trace.
inline std::string sip_call_id(const std::string& trace) {
    size_t at = trace.find("Call-ID: ");
    if (at == std::string::npos) return "no Call-ID in the trace";
    at += 9;
    return trace.substr(at, trace.find_first_of("\r\n", at) - at);
}

// The time of the first message in a sipp trace that begins with the
// text, in seconds of the day; -1 when there is none. -trace_msg heads
// each message with a line of dashes, the date and the time.
inline double message_time(const std::string& trace, const std::string& start) {
    size_t at = trace.find("\n" + start);
    if (at == std::string::npos) return -1;
    size_t head = trace.rfind("----------", at);
    if (head == std::string::npos) return -1;
    std::istringstream line(trace.substr(head, at - head));
    std::string dashes, date, time;
    line >> dashes >> date >> time;
    int h = 0, m = 0;
    double s = 0;
    if (sscanf(time.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
}

// The columns of one extension: its `extensions` row and its `users` row.
struct extension_columns {
    std::string extension, user;
    extension_columns(const char* e, std::string u = "") : extension(e), user(std::move(u)) {}
    extension_columns(std::string e, std::string u = "")
        : extension(std::move(e)), user(std::move(u)) {}
};

// The daemon serving SIP over UDP on a free loopback port for the domain
// example.com, with the extensions 201, 202, ... (user and alias rows 1,
// 2, ...) whose rows hold the given columns. Every log category writes
// everything to stderr.txt. The sipp phones of the tests run the scenarios
// of tests/process/sipp/ against it, in its working directory.
struct sip_daemon {
    work_dir dir;
    int http = free_port();
    int sip = free_port();
    pid_t child = -1;
    bool ready = false;

    // settings: more settings; extension_rows: the columns of each
    // extension's row; domain_columns: more columns of example.com;
    // more_rows: further row files (path in the working directory, text).
    sip_daemon(const std::string& settings, const std::vector<extension_columns>& extension_rows,
               const std::string& domain_columns = "",
               const std::vector<std::pair<std::string, std::string>>& more_rows = {}) {
        std::string logs;
        for (const char* c : {"general", "sip", "app", "soap", "trunk", "register"})
            logs += std::string("<log_event_") + c + ">9</log_event_" + c + ">";
        // The build's keys, unless the test brings certificates of its own.
        bool own_certificates = false;
        for (const auto& row : more_rows)
            own_certificates |= row.first.rfind("certificates/", 0) == 0;
        std::string keys = own_certificates ? "" : seed_daemon_keys(dir.path);
        write_text(dir.path + "/pbx.xml",
                   test_settings(http, "<ip_sip_udp_port>127.0.0.1:" + std::to_string(sip) +
                                           "</ip_sip_udp_port><ip_sip_tcp_port/>"
                                           "<ip_sip_tls_port/>" +
                                           keys + logs + settings));
        write_text(dir.path + "/domains/1.xml",
                   "<row><name>example.com</name>" + domain_columns + "</row>");
        // The prompt folders the build made beside the program, when there
        // are any: the daemon reads them from its working directory.
        std::string program = korvane_binary();
        for (const char* folder : {"audio_en", "audio_moh"}) {
            std::string made = program.substr(0, program.rfind('/') + 1) + folder;
            if (access(made.c_str(), F_OK) == 0)
                (void)symlink(made.c_str(), (dir.path + "/" + folder).c_str());
        }
        write_text(dir.path + "/domain_alias/1.xml",
                   "<row><domain>1</domain><name>example.com</name></row>");
        for (size_t i = 1; i <= extension_rows.size(); i++) {
            std::string n = std::to_string(i);
            write_text(dir.path + "/users/" + n + ".xml",
                       "<row><alias>" + n +
                           "</alias><domain>1</domain><type>extensions</type><id>" + n + "</id>" +
                           extension_rows[i - 1].user + "</row>");
            write_text(dir.path + "/user_alias/" + n + ".xml",
                       "<row><user>" + n + "</user><domain>1</domain><name>" +
                           std::to_string(200 + i) + "</name></row>");
            write_text(dir.path + "/extensions/" + n + ".xml",
                       "<row>" + extension_rows[i - 1].extension + "</row>");
        }
        for (const auto& [path, row] : more_rows)
            write_text(dir.path + "/" + path, row);
        child = start_foreground(dir);
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, sip); });
    }
    ~sip_daemon() {
        if (child > 0) stop_and_wait(child);
    }
    sip_daemon(const sip_daemon&) = delete;
    sip_daemon& operator=(const sip_daemon&) = delete;

    std::string log() const { return read_all(dir.path + "/stderr.txt"); }
    bool log_has(const std::string& piece) const { return log().find(piece) != std::string::npos; }
    // Whether the log names the number (a PIN, say) as a word of its own:
    // the same digits inside a port, a time or a hexadecimal Call-ID do not
    // count.
    bool log_names(const std::string& number) const {
        std::string all = log();
        auto in_word = [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; };
        for (size_t at = all.find(number); at != std::string::npos; at = all.find(number, at + 1)) {
            size_t end = at + number.size();
            if ((at == 0 || !in_word(all[at - 1])) && (end == all.size() || !in_word(all[end])))
                return true;
        }
        return false;
    }
    // The rows of the table (a folder of the working directory) that hold the piece.
    size_t rows(const std::string& table, const std::string& piece) const {
        return rows_holding(dir.path + "/" + table, piece).size();
    }
    std::string trace_path(const std::string& name, int port) const {
        return dir.path + "/sipp-" + name + "-" + std::to_string(port) + ".log";
    }

    // The shell command of one call of the scenario from the local port
    // with the extra sipp arguments, its messages traced to trace_file.
    // sipp that could not bind its port (exit code 254, before any message:
    // another program held it for a moment) runs again, up to three times.
    std::string sipp(const std::string& scenario, int port, const std::string& arguments,
                     const std::string& trace_file) const {
        return "cd " + dir.path + " && (n=0; while :; do timeout 60 sipp -sf " +
               std::string(source_dir()) + "/tests/process/sipp/" + scenario + " -t u1 " +
               arguments + " -m 1 -nostdin -recv_timeout 30000 -i 127.0.0.1 -p " +
               std::to_string(port) + " -trace_msg -message_file " + trace_file +
               " -trace_err -error_file " + trace_file +
               ".errors 127.0.0.1:" + std::to_string(sip) +
               " >/dev/null 2>&1; rc=$?; n=$((n+1)); if [ $rc -ne 254 ] || [ $n -ge 3 ]; then "
               "exit $rc; fi; sleep 0.2; done)";
    }
    // Runs that command; sipp's exit code, with the messages it saw in `trace`.
    // sipp that could not bind its ports (exit code 254, before any message:
    // another program held one for a moment) is started again once the
    // port is free.
    int run_sipp(const std::string& scenario, int port, const std::string& arguments,
                 const std::string& trace_file, std::string& trace) const {
        int code = 254;
        for (int attempt = 0; attempt < 3 && code == 254; attempt++) {
            if (attempt)
                eventually([&] { return free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
            code = atoi(
                run_command(sipp(scenario, port, arguments, trace_file) + "; echo $?").c_str());
            trace = read_all(trace_file);
            if (!trace.empty()) break;
        }
        return code;
    }
    // Registers a phone of the extension with sipp from the port, the
    // credentials given as sipp arguments; true once its binding is stored.
    bool register_sipp_phone(const std::string& user, int port,
                             const std::string& credentials) const {
        std::string trace;
        int code = run_sipp("register_refresh.xml", port, credentials,
                            trace_path("register-" + user, port), trace);
        return code == 0 && eventually([&] {
                   return rows("registrations",
                               "sip:" + user + "@127.0.0.1:" + std::to_string(port)) == 1;
               });
    }
};

}  // namespace daemon_fixture
