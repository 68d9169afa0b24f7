// The outside programs of the trunk peer tests: kamailio and sipp as the
// carrier's registrar, dnsmasq as its name server (beside the test or in a
// private network with its own loopback, /etc/resolv.conf and /etc/hosts),
// tshark watching the loopback traffic of a port as it passes, and
// korvane-sipd with trunks handed to it as the control half posts them.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/sip/sipd_process.h"

namespace trunk_peers {

inline std::chrono::steady_clock::time_point after_ms(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

inline void pause_ms(int ms) {
    poll(nullptr, 0, ms);
}

// A child process with its output in a file, stopped when this ends (and
// when the test program dies).
struct process {
    pid_t pid = -1;
    process() = default;
    process(const std::vector<std::string>& arguments, const std::string& log) {
        start(arguments, log);
    }
    process(const process&) = delete;
    process& operator=(const process&) = delete;
    void start(const std::vector<std::string>& arguments, const std::string& log) {
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char*> argv;
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    // The exit status, or -1 when it has not ended within timeout_ms.
    int wait_exit(int timeout_ms) {
        auto end = after_ms(timeout_ms);
        while (pid > 0) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            pause_ms(10);
        }
        return -1;
    }
    ~process() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

inline bool file_holds(const std::string& path, const std::string& text) {
    return run_command("cat " + path + " 2>/dev/null").find(text) != std::string::npos;
}

// A folder of the test's own, removed at the end; others may write into it
// (kamailio drops root for nobody).
struct scratch {
    std::string dir = run_command("mktemp -d");
    scratch() { chmod(dir.c_str(), 0777); }
    ~scratch() { run_command("rm -rf " + dir); }
};

// A network of its own: loopback only, with /etc/resolv.conf naming
// 127.0.0.1 and an /etc/hosts without the test's names. A process joins it
// through launcher().
struct private_network {
    scratch files;
    pid_t holder = -1;  // keeps the namespaces while the test runs

    private_network() {
        std::string resolv = files.dir + "/resolv.conf", hosts = files.dir + "/hosts";
        run_command("echo nameserver 127.0.0.1 > " + resolv);
        run_command("echo 127.0.0.1 localhost > " + hosts);
        int ready[2];
        if (pipe(ready) != 0) return;
        holder = fork();
        if (holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(ready[1], 1);
            close(ready[0]);
            std::string script = "ip link set lo up && mount --bind " + resolv +
                                 " /etc/resolv.conf && mount --bind " + hosts +
                                 " /etc/hosts && echo up && exec sleep 600";
            execlp("unshare", "unshare", "--net", "--mount", "sh", "-c", script.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string said;
        auto end = after_ms(10000);
        while (said.find("up") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            char buffer[64];
            ssize_t n = read(ready[0], buffer, sizeof buffer);
            if (n <= 0) break;
            said.append(buffer, size_t(n));
        }
        close(ready[0]);
        if (said.find("up") == std::string::npos) stop();
    }
    ~private_network() { stop(); }
    void stop() {
        if (holder > 0) {
            kill(holder, SIGTERM);
            waitpid(holder, nullptr, 0);
        }
        holder = -1;
    }
    bool ready() const { return holder > 0; }
    std::vector<std::string> launcher() const {
        return {"nsenter", "-t", std::to_string(holder), "--net", "--mount"};
    }
};

// dnsmasq on loopback with the records given as its options; on the
// port, or on 53 for 0 (in a private network, through its launcher).
// Ready once it says it started.
struct name_server {
    scratch files;
    process dnsmasq;
    name_server(const std::vector<std::string>& launcher, int port,
                const std::vector<std::string>& records) {
        std::vector<std::string> arguments = launcher;
        for (const char* a :
             {"dnsmasq", "--keep-in-foreground", "--log-facility=-", "--conf-file=/dev/null",
              "--no-resolv", "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.1",
              "--pid-file=", "--user=root", "--group=root"})
            arguments.push_back(a);
        if (port) arguments.push_back("--port=" + std::to_string(port));
        arguments.insert(arguments.end(), records.begin(), records.end());
        dnsmasq.start(arguments, files.dir + "/dnsmasq.log");
    }
    bool ready() {
        auto end = after_ms(10000);
        while (std::chrono::steady_clock::now() < end) {
            if (file_holds(files.dir + "/dnsmasq.log", "started")) return true;
            pause_ms(20);
        }
        return false;
    }
    std::string log() { return run_command("cat " + files.dir + "/dnsmasq.log"); }
};

// The carrier's domain example.test: its SRV record for UDP names
// registrar.example.test, 127.0.0.1, on the port.
inline std::vector<std::string> carrier_records(int port) {
    return {"--local=/example.test/",
            "--srv-host=_sip._udp.example.test,registrar.example.test," + std::to_string(port),
            "--host-record=registrar.example.test,127.0.0.1"};
}

// kamailio with tests/sip/kamailio/registrar.cfg (Digest with the password
// "secret") on a free loopback port, in the private network when one is
// given.
struct kamailio_registrar {
    scratch files;
    int port = free_loopback_port();
    process kamailio;

    explicit kamailio_registrar(const private_network* network = nullptr) {
        std::vector<std::string> arguments;
        if (network) arguments = network->launcher();
        for (const std::string& a :
             {std::string("kamailio"), std::string("-f"),
              std::string(source_dir()) + "/tests/sip/kamailio/registrar.cfg", std::string("-A"),
              "CTL_SOCKET=\"unix:" + files.dir + "/ctl\"", std::string("-l"),
              "udp:127.0.0.1:" + std::to_string(port), std::string("-D"), std::string("-E"),
              std::string("-Y"), files.dir, std::string("-w"), files.dir, std::string("-P"),
              files.dir + "/kamailio.pid"})
            arguments.push_back(a);
        if (geteuid() == 0)
            for (const char* a : {"-u", "nobody", "-g", "nogroup"})
                arguments.push_back(a);
        kamailio.start(arguments, files.dir + "/kamailio.log");
    }
    // Waits for the control socket to answer.
    bool ready() {
        auto end = after_ms(10000);
        while (std::chrono::steady_clock::now() < end) {
            struct stat s;
            if (stat((files.dir + "/ctl").c_str(), &s) == 0 &&
                kamcmd("core.version").find("kamailio") != std::string::npos)
                return true;
            pause_ms(20);
        }
        return false;
    }
    std::string kamcmd(const std::string& command) {
        return run_command("kamcmd -s unix:" + files.dir + "/ctl " + command + " 2>&1");
    }
    std::string log() { return run_command("cat " + files.dir + "/kamailio.log"); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// sipp as the carrier's registrar: one run of a scenario of
// tests/sip/sipp/ on a free loopback port.
struct sipp_registrar {
    scratch files;
    int port = free_loopback_port();
    process sipp;
    explicit sipp_registrar(const char* scenario) {
        sipp.start({"timeout", "60", "sipp", "-sf",
                    std::string(source_dir()) + "/tests/sip/sipp/" + scenario, "-i", "127.0.0.1",
                    "-p", std::to_string(port), "-m", "1", "-t", "u1", "-nostdin", "-trace_err",
                    "-error_file", files.dir + "/errors.log"},
                   files.dir + "/sipp.log");
    }
    // Waits until sipp has bound its port.
    bool ready() {
        auto end = after_ms(10000);
        while (std::chrono::steady_clock::now() < end) {
            if (!free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port)) return true;
            pause_ms(10);
        }
        return false;
    }
    // sipp's exit status (0: the scenario passed), -1 when it runs on.
    int finish(int timeout_ms) { return sipp.wait_exit(timeout_ms); }
    std::string log() { return run_command("cat " + files.dir + "/*.log"); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// One UDP packet as tshark saw it.
struct packet {
    double time = 0;  // seconds since the epoch
    int source_port = 0;
    int destination_port = 0;
    std::string method;  // of a request
    std::string status;  // of a response
    std::string call_id;
    std::string expires;  // the Expires header
    std::string from_user;
    bool request(const char* m) const { return method == m; }
};

// tshark on the loopback interface, printing the UDP packets to and from a
// port as they pass; ready once it has seen a probe datagram of the test's
// own.
struct packet_watch {
    pid_t pid = -1;
    int output = -1;
    int probe_port = free_loopback_port();
    std::string pending;
    std::vector<packet> seen;

    explicit packet_watch(int port) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            close(out[0]);
            std::string filter = "udp and (port " + std::to_string(port) + " or port " +
                                 std::to_string(probe_port) + ")";
            execlp("tshark", "tshark", "-i", "lo", "-n", "-l", "-f", filter.c_str(), "-T", "fields",
                   "-E", "separator=/t", "-e", "frame.time_epoch", "-e", "udp.srcport", "-e",
                   "udp.dstport", "-e", "sip.Method", "-e", "sip.Status-Code", "-e", "sip.Call-ID",
                   "-e", "sip.Expires", "-e", "sip.from.user", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        output = out[0];
    }
    ~packet_watch() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0) close(output);
    }
    // Sends probes until tshark shows one.
    bool ready() {
        bool shown = false;
        auto end = after_ms(30000);
        while (!shown && std::chrono::steady_clock::now() < end) {
            send_loopback_probe(probe_port);
            shown = wait([&](const packet& p) { return p.destination_port == probe_port; }, 200)
                        .destination_port == probe_port;
        }
        return shown;
    }
    // The next packet that the test accepts, or an empty packet after
    // timeout_ms. Every packet read joins seen.
    template <class Test>
    packet wait(Test accepts, int timeout_ms) {
        auto end = after_ms(timeout_ms);
        for (;;) {
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                packet p = parse(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                seen.push_back(p);
                if (accepts(p)) return p;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               end - std::chrono::steady_clock::now())
                               .count());
            if (left <= 0 || output < 0) return packet();
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return packet();
            char buffer[4096];
            ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0) return packet();
            pending.append(buffer, size_t(got));
        }
    }
    // The packets of the watched port seen so far (the probes left out).
    std::vector<packet> traffic() const {
        std::vector<packet> out;
        for (const packet& p : seen)
            if (p.destination_port != probe_port) out.push_back(p);
        return out;
    }

    static packet parse(const std::string& line) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        fields.resize(8);
        packet p;
        p.time = atof(fields[0].c_str());
        p.source_port = atoi(fields[1].c_str());
        p.destination_port = atoi(fields[2].c_str());
        p.method = fields[3];
        p.status = fields[4];
        p.call_id = fields[5];
        p.expires = fields[6];
        p.from_user = fields[7];
        return p;
    }
};

// korvane-sipd on a free loopback port with its log lines up to level,
// optionally in a private network. Trunks are set up, deleted and asked
// for through its standard input, as the control half posts them.
struct trunk_harness {
    int port = free_loopback_port();
    harness h;
    explicit trunk_harness(const char* level = "5", const private_network* network = nullptr)
        : h({"--log", level, "--set", "ip_sip_udp_port=127.0.0.1:" + std::to_string(port)}, true,
            network ? network->launcher() : std::vector<std::string>()) {}
    bool ready() { return h.wait_for("READY", 10000) == "READY"; }
    // Posts a SetupTrunk with the children given as <Name>value</Name>...
    void setup(const std::string& children) {
        h.send("<sns:SetupTrunk>" + children + "</sns:SetupTrunk>");
    }
    void remove(const std::string& name) {
        h.send("<sns:DeleteTrunk><Name>" + name + "</Name></sns:DeleteTrunk>");
    }
    // The next TrunkStatus of that trunk, "" after timeout_ms.
    std::string status(const std::string& name, int timeout_ms = 10000) {
        return h.wait_for("CTRL <sns:TrunkStatus><Trunk>" + name + "</Trunk>", timeout_ms);
    }
};

// kamailio as the carrier's registrar, tshark on its port and
// korvane-sipd, each ready before the test goes on.
struct kamailio_carrier {
    kamailio_registrar kamailio;
    packet_watch watch{kamailio.port};
    trunk_harness sipd;
    bool ready() {
        if (!kamailio.ready()) {
            ADD_FAILURE() << "kamailio did not start: " << kamailio.log();
            return false;
        }
        if (!watch.ready()) {
            ADD_FAILURE() << "tshark shows no packets";
            return false;
        }
        return sipd.ready();
    }
};

}  // namespace trunk_peers
