// A trunk registering with kamailio as the carrier's registrar (Digest with
// the password "secret", bindings in memory), and with a sipp registrar
// that answers 423. The test carries the trunk's requests to the peer and
// the answers back, adding the Via and answering the Digest challenge as
// the transaction layer does.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/random.h"
#include "net/host_facts.h"
#include "net/ip_address.h"
#include "sip/digest_auth.h"
#include "sip/sip_message.h"
#include "sip/sip_message_print.h"
#include "sip/trunk/trunk_registration.h"
#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/net/dns_fixture.h"
#include "tests/sip/sent_packets.h"
#include "tests/sip/trunk/trunk_support.h"

namespace {

// A child process started with its output in a file, stopped at the end.
struct peer_process {
    pid_t pid = -1;
    void start(const std::vector<std::string>& arguments, const std::string& log) {
        pid = fork();
        if (pid == 0) {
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
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pid > 0) {
            int status = 0;
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            poll(nullptr, 0, 10);
        }
        return -1;
    }
    ~peer_process() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// kamailio with tests/sip/kamailio/registrar.cfg on a free loopback port,
// run from a scratch folder of its own.
struct kamailio_registrar {
    std::string dir;
    int port = 0;
    peer_process process;

    kamailio_registrar() {
        dir = run_command("mktemp -d");
        chmod(dir.c_str(), 0777);  // kamailio drops root for nobody
        port = free_loopback_port();
        std::vector<std::string> arguments = {
            "kamailio",
            "-f",
            std::string(source_dir()) + "/tests/sip/kamailio/registrar.cfg",
            "-A",
            "CTL_SOCKET=\"unix:" + dir + "/ctl\"",
            "-l",
            "udp:127.0.0.1:" + std::to_string(port),
            "-D",
            "-E",
            "-Y",
            dir,
            "-w",
            dir,
            "-P",
            dir + "/kamailio.pid"};
        if (geteuid() == 0)
            for (const char* a : {"-u", "nobody", "-g", "nogroup"})
                arguments.push_back(a);
        process.start(arguments, dir + "/kamailio.log");
    }
    ~kamailio_registrar() { run_command("rm -rf " + dir); }
    // Waits for the control socket to answer.
    bool ready() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            struct stat s;
            if (stat((dir + "/ctl").c_str(), &s) == 0 &&
                kamcmd("core.version").find("kamailio") != std::string::npos)
                return true;
            poll(nullptr, 0, 20);
        }
        return false;
    }
    std::string kamcmd(const std::string& command) {
        return run_command("kamcmd -s unix:" + dir + "/ctl " + command + " 2>&1");
    }
};

// The transaction layer's part, done by the test: a UDP socket of its own,
// a Via with a fresh branch, the printed request to the peer and its answer
// back.
struct wire {
    int fd = -1;
    int port = 0;
    adr_port peer;

    explicit wire(int peer_port) {
        port = free_loopback_port();
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
        adr_port_init(peer, parse_ip_adr(str("127.0.0.1")), peer_port);
    }
    ~wire() { close(fd); }

    std::string send(sip_message request) {
        request.via.clear();
        request.via.push_back(str(("SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) +
                                   ";branch=z9hG4bK-" + text_of(random_token(12)) + ";rport")
                                      .c_str()));
        transport_code udp;
        transport_set(udp, 1);
        std::string text = text_of(sip_message_print(request, peer, udp, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(peer.port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(sendto(fd, text.data(), text.size(), 0, (sockaddr*)&to, sizeof to),
                  ssize_t(text.size()));
        return text;
    }
    // The next response, or an empty message after 5 s.
    sip_message receive() {
        sip_message m;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return m;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return m;
        transport_code udp;
        transport_set(udp, 1);
        sip_message_parse_received(m, str(buffer, int(n)), udp);
        m.source = peer;
        m.transport = udp;
        return m;
    }
    // Sends the request and answers a Digest challenge once, as the
    // transaction layer does for a request with auth_user set.
    sip_message send_answering(sip_message request) {
        send(request);
        sip_message answer = receive();
        if (answer.status != 401 && answer.status != 407) return answer;
        sip_message again = request;
        again.cseq = request.cseq + 1;
        cseq_number_request(again);
        std::vector<str> www =
            sip_message_get_header_list(answer, "WWW-Authenticate", "", false, ',');
        std::vector<str> proxy =
            sip_message_get_header_list(answer, "Proxy-Authenticate", "", false, ',');
        if (!answer_challenge(again, www, proxy, request.auth_user, request.auth_password, -1))
            return answer;
        send(again);
        return receive();
    }
};

// Whether something binds the loopback UDP port within timeout_ms.
bool udp_port_taken(int port, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool taken = bind(s, (sockaddr*)&a, sizeof a) != 0;
        close(s);
        if (taken) return true;
        poll(nullptr, 0, 10);
    }
    return false;
}

struct trunk_peer_test : ::testing::Test {
    trunk_test_state state;
    numbered_packet_recorder recorder;
};

TEST_F(trunk_peer_test, RegistersWithKamailio) {
    kamailio_registrar kamailio;
    ASSERT_TRUE(kamailio.ready()) << run_command("cat " + kamailio.dir + "/kamailio.log");
    wire net(kamailio.port);
    std::string registrar = "127.0.0.1:" + std::to_string(kamailio.port);
    dispatch_body(
        "<SetupTrunk><Name>7</Name><Type>register</Type><Account>trunkuser</Account>"
        "<Registrar>" +
        registrar +
        "</Registrar><Password>secret</Password>"
        "<Expires>120</Expires></SetupTrunk>");
    ASSERT_EQ(sent_packets.size(), 1u);
    sip_message first = sent_packets.back();

    // kamailio reads the first REGISTER and challenges it.
    std::string text = net.send(first);
    EXPECT_EQ(text.find("{x-pre"), std::string::npos) << text;
    sip_message challenge = net.receive();
    ASSERT_EQ(challenge.status, 401) << text;
    EXPECT_TRUE(str_equals(challenge.call_id, first.call_id));
    EXPECT_NE(
        text_of(sip_message_get_header(challenge, "WWW-Authenticate")).find("realm=\"127.0.0.1\""),
        std::string::npos);

    sip_message ok = net.send_answering(first);
    ASSERT_EQ(ok.status, 200);
    EXPECT_TRUE(handle_trunk_response(ok));
    std::vector<std::string> bodies = posted_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0],
              "<sns:TrunkStatus><Trunk>7</Trunk><Message>200 OK</Message>"
              "<Minor>60 s</Minor></sns:TrunkStatus>");
    std::string dump = kamailio.kamcmd("ul.dump");
    EXPECT_NE(dump.find("AoR: trunkuser"), std::string::npos) << dump;
    EXPECT_NE(dump.find("line=8f14e45f"), std::string::npos) << dump;

    // The refresh answers the last challenge before it is asked again.
    srvtrunk* t = find_srvtrunk(str("7"));
    ASSERT_NE(t, nullptr);
    t->expiry = 1;
    refresh_trunk_registration();
    ASSERT_EQ(sent_packets.size(), 2u);
    sip_message refresh = sent_packets.back();
    EXPECT_GT(refresh.cseq, ok.cseq);
    EXPECT_NE(text_of(sip_message_get_header(refresh, "Authorization")).find("nc=00000002"),
              std::string::npos);
    net.send(refresh);
    sip_message refreshed = net.receive();
    EXPECT_EQ(refreshed.status, 200);
}

TEST_F(trunk_peer_test, WrongPasswordFailsAndRetriesInAMinute) {
    kamailio_registrar kamailio;
    ASSERT_TRUE(kamailio.ready());
    wire net(kamailio.port);
    dispatch_body(
        "<SetupTrunk><Name>8</Name><Type>register</Type><Account>other</Account>"
        "<Registrar>127.0.0.1:" +
        std::to_string(kamailio.port) + "</Registrar><Password>wrong</Password></SetupTrunk>");
    ASSERT_EQ(sent_packets.size(), 1u);
    sip_message refused = net.send_answering(sent_packets.back());
    ASSERT_EQ(refused.status, 401);
    EXPECT_TRUE(handle_trunk_response(refused));
    std::vector<std::string> bodies = posted_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("<Message>401 Unauthorized</Message><Minor>Registration failed, retry "
                             "after 60 seconds</Minor>"),
              std::string::npos)
        << bodies[0];
    srvtrunk* t = find_srvtrunk(str("8"));
    ASSERT_TRUE(timeout_is_armed(t->timer));
    EXPECT_NEAR(double(t->timer.due.load() - get_time_ns()) / 1e9, 60.0, 2.0);
    EXPECT_EQ(kamailio.kamcmd("ul.dump").find("AoR: other"), std::string::npos);

    // A disabled trunk sends nothing; deleting a trunk sends no
    // un-REGISTER.
    dispatch_body("<SetupTrunk><Name>9</Name><Account>a</Account><Registrar>127.0.0.1:" +
                  std::to_string(kamailio.port) +
                  "</Registrar><Disabled>true</Disabled></SetupTrunk>");
    dispatch_body("<DeleteTrunk><Name>8</Name></DeleteTrunk>");
    EXPECT_EQ(sent_packets.size(), 1u);
}

TEST_F(trunk_peer_test, IntervalTooBriefFromSipp) {
    int port = free_loopback_port();
    std::string dir = run_command("mktemp -d");
    peer_process sipp;
    sipp.start({"sipp", "-sf", std::string(source_dir()) + "/tests/sip/sipp/trunk_423_uas.xml",
                "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1", "-t", "u1", "-nostdin",
                "-trace_err", "-error_file", dir + "/errors.log"},
               dir + "/sipp.log");
    wire net(port);
    dispatch_body("<SetupTrunk><Name>7</Name><Account>trunkuser</Account><Registrar>127.0.0.1:" +
                  std::to_string(port) + "</Registrar><Expires>60</Expires></SetupTrunk>");
    ASSERT_EQ(sent_packets.size(), 1u);
    ASSERT_TRUE(udp_port_taken(port, 5000)) << run_command("cat " + dir + "/sipp.log");
    net.send(sent_packets.back());
    sip_message brief = net.receive();
    ASSERT_EQ(brief.status, 423);
    EXPECT_TRUE(handle_trunk_response(brief));
    ASSERT_EQ(sent_packets.size(), 2u);
    net.send(sent_packets.back());
    sip_message ok = net.receive();
    ASSERT_EQ(ok.status, 200);
    EXPECT_TRUE(handle_trunk_response(ok));
    EXPECT_EQ(sipp.wait_exit(5000), 0)
        << run_command("cat " + dir + "/errors.log " + dir + "/sipp.log");
    run_command("rm -rf " + dir);
}

// dnsmasq on a loopback port that answers the SRV record of the carrier's
// domain with kamailio's port; ready once it says it started.
struct carrier_dns {
    peer_process process;
    std::string dir;
    std::string resolv;
    dns_test_settings saved;

    explicit carrier_dns(int registrar_port) {
        dir = run_command("mktemp -d");
        dns_server_port = free_loopback_port();
        resolv = dir + "/resolv.conf";
        run_command("echo nameserver 127.0.0.1 > " + resolv);
        set_host_fact_path(HOST_RESOLV_CONF, resolv.c_str());
        set_host_fact_path(HOST_HOSTS, "/nonexistent");
        use_ipv4 = true;
        use_ipv6 = false;
        process.start({"dnsmasq", "--keep-in-foreground", "--log-facility=-",
                       "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
                       "--listen-address=127.0.0.1", "--port=" + std::to_string(dns_server_port),
                       "--pid-file=", "--user=root", "--group=root", "--local=/example.test/",
                       "--srv-host=_sip._udp.example.test,registrar.example.test," +
                           std::to_string(registrar_port),
                       "--host-record=registrar.example.test,127.0.0.1"},
                      dir + "/dnsmasq.log");
    }
    ~carrier_dns() { run_command("rm -rf " + dir); }
    bool ready() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (run_command("cat " + dir + "/dnsmasq.log").find("started") != std::string::npos)
                return true;
            poll(nullptr, 0, 20);
        }
        return false;
    }
};

TEST_F(trunk_peer_test, RegistrarFoundThroughSrv) {
    kamailio_registrar kamailio;
    ASSERT_TRUE(kamailio.ready());
    carrier_dns dns(kamailio.port);
    ASSERT_TRUE(dns.ready()) << run_command("cat " + dns.dir + "/dnsmasq.log");
    dispatch_body(
        "<SetupTrunk><Name>5</Name><Account>srvuser</Account>"
        "<Registrar>example.test</Registrar><Password>secret</Password>"
        "<Expires>300</Expires></SetupTrunk>");
    // Discovery waits for the name server before the REGISTER leaves.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent_packets.empty() && std::chrono::steady_clock::now() < end)
        poll_dns_client();
    ASSERT_EQ(sent_packets.size(), 1u);
    srvtrunk* t = find_srvtrunk(str("5"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->trusted_addresses.count(parse_ip_adr(str("127.0.0.1"))), 1u);
    EXPECT_EQ(t->registrar_address.port, kamailio.port);
    EXPECT_EQ(text_of(uri_print(sent_packets[0].request_uri)), "sip:example.test");

    wire net(kamailio.port);
    sip_message ok = net.send_answering(sent_packets[0]);
    ASSERT_EQ(ok.status, 200);
    EXPECT_TRUE(handle_trunk_response(ok));
    std::vector<std::string> bodies = posted_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("<Message>200 OK</Message><Minor>150 s</Minor>"), std::string::npos)
        << bodies[0];
    EXPECT_NE(kamailio.kamcmd("ul.dump").find("AoR: srvuser"), std::string::npos);
}

}  // namespace
