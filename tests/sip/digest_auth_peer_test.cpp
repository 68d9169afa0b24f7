// Digest authentication against sipp: sipp registers with our challenge and
// check, and sipp challenges the REGISTER that our client answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sip/digest_auth.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/sip_message.h"
#include "sip/sip_message_print.h"
#include "sip/sip_transport.h"
#include "support/hex.h"
#include "tests/sip/sent_packets.h"

namespace {
namespace sip_digest_auth_peer {

// The length is passed along, so a zero byte inside the data does not cut the text short.
str S(const std::string& v) {
    return str(v.data(), int(v.size()));
}

// A UDP socket on loopback whose port is known as soon as it is built, so the number can go on
// sipp's command line before any traffic. The port is held for as long as the object lives.
struct udp_socket {
    int fd = -1;
    int port = 0;
    udp_socket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        // The zeroed sin_port makes bind pick a free port, and getsockname below reads back which
        // one it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(fd, (sockaddr*)&a, &n);
        port = ntohs(a.sin_port);
    }
    ~udp_socket() { close(fd); }
    // Waits up to ms for a datagram; empty when none came.
    std::string receive(int ms, sockaddr_in& from) {
        pollfd p{fd, POLLIN, 0};
        // A timeout gives 0 and a failure -1; both come back as "", so callers treat them alike.
        if (poll(&p, 1, ms) <= 0) return "";
        // Larger than the biggest UDP payload, so no datagram is truncated.
        char buffer[65536];
        socklen_t n = sizeof(from);
        ssize_t got = recvfrom(fd, buffer, sizeof(buffer), 0, (sockaddr*)&from, &n);
        return got > 0 ? std::string(buffer, size_t(got)) : "";
    }
    void send_to(const std::string& data, const sockaddr_in& to) {
        sendto(fd, data.data(), data.size(), 0, (const sockaddr*)&to, sizeof(to));
    }
};

// The port number is copied out before s closes its socket, which leaves the port free for sipp to
// bind through -p.
int free_udp_port() {
    udp_socket s;
    return s.port;
}

std::string write_file(const std::string& name, const std::string& content) {
    std::string path = std::string(testing::TempDir()) + name;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before sipp is started with the path. An older file of that name is overwritten.
    std::ofstream(path) << content;
    return path;
}

// Runs sipp from the PATH in a child process and returns at once; the caller has to pass the pid
// to wait_sipp, which reaps it.
pid_t start_sipp(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        FILE* null = fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        std::vector<char*> argv;
        argv.push_back((char*)"sipp");
        for (const std::string& a : args)
            argv.push_back((char*)a.c_str());
        // execvp finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execvp("sipp", argv.data());
        // Reached only when sipp could not be started. _exit skips the exit handlers and the
        // buffered output copied from the test process, and wait_sipp then reports 127.
        _exit(127);
    }
    return pid;
}

// Gives sipp's own exit code, or -1 when a signal ended it or it had to be killed here.
int wait_sipp(pid_t pid) {
    for (int i = 0; i < 600; i++) {  // thirty seconds at most
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    // The blocking wait after the kill collects the child, so no zombie stays behind.
    waitpid(pid, nullptr, 0);
    return -1;
}

adr_port loopback(int port) {
    adr_port a;
    // Four raw bytes, 127.0.0.1. The explicit length is needed because the second byte is zero.
    a.ip = str("\x7f\x00\x00\x01", 4);
    a.port = port;
    return a;
}

transport_code udp() {
    transport_code t;
    t.code = 1;
    return t;
}

// sipp sends a bare REGISTER, must get a 401, and keeps that challenge because of auth="true".
// [authentication] then becomes the header computed from -au and -ap. The second REGISTER raises
// CSeq to 2 as a new request, and anything but a 200 to it fails the call.
const char client_scenario[] = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.example.com SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:41@pbx.example.com>;tag=[call_number]
To: <sip:41@pbx.example.com>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:41@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="401" auth="true"/>
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.example.com SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:41@pbx.example.com>;tag=[call_number]
To: <sip:41@pbx.example.com>
Call-ID: [call_id]
CSeq: 2 REGISTER
Contact: <sip:41@[local_ip]:[local_port]>
[authentication]
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
)";

// sipp registers with the password it is given; ours decides.
int register_with(const char* password, int& challenges) {
    sent_packet_recorder recorder;
    udp_socket server;
    registrar_dialog record;
    record.realm = str("pbx.example.com");
    record.username = str("41");
    record.password = str("secret");
    std::string scenario = write_file("register.xml", client_scenario);
    pid_t pid =
        start_sipp({"-sf", scenario, "-m", "1", "-i", "127.0.0.1", "-p",
                    std::to_string(free_udp_port()), "-au", "41", "-ap", password, "-timeout", "8",
                    "-timeout_error", "-nostdin", "127.0.0.1:" + std::to_string(server.port)});
    challenges = 0;
    // The right password takes two rounds, 401 and then 200. With a wrong one no 200 is sent, so
    // the loop ends when sipp falls silent for ten seconds or after the sixth round.
    for (int i = 0; i < 6; i++) {
        sockaddr_in from{};
        std::string wire = server.receive(10000, from);
        if (wire.empty()) break;
        sip_message request{str(wire.data(), int(wire.size()))};
        // The parsed text does not tell where the datagram came from, so the source is filled in
        // from the socket before the check.
        request.source = loopback(ntohs(from.sin_port));
        // Emptied each round, so that back() below is the answer to this request and not to an
        // earlier one.
        sent_packets.clear();
        // True means the request was refused and the reply already lies in sent_packets; false
        // means it was accepted, and the loop supplies the 200 itself.
        if (registrar_authenticate_request(record, request)) {
            challenges++;
        } else {
            sent_packets.emplace_back(200, str("Ok"), request);
        }
        str out = sip_message_print(sent_packets.back(), request.source, udp(), 0);
        server.send_to(text_of(out), from);
        if (sent_packets.back().status == 200) break;
    }
    sent_packets.clear();
    return wait_sipp(pid);
}

TEST(digest_auth_peer, sipp_answers_our_challenge) {
    int challenges = 0;
    EXPECT_EQ(register_with("secret", challenges), 0);
    EXPECT_EQ(challenges, 1);
    EXPECT_NE(register_with("wrong", challenges), 0);
    EXPECT_GE(challenges, 2);  // a wrong answer draws a fresh challenge
}

// The first REGISTER draws a 401 whatever it holds. verifyauth checks the second and sets
// authvalid; the nop jumps to "good" and the 200 when it is set, and otherwise falls through to
// the 403.
const char server_scenario[] = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="challenge">
  <recv request="REGISTER"/>
  <send><![CDATA[
SIP/2.0 401 Unauthorized
[last_Via:]
[last_From:]
[last_To:];tag=[pid]
[last_Call-ID:]
[last_CSeq:]
WWW-Authenticate: Digest realm="biloxi.example.com", nonce="4f2c11b3a6e9", qop="auth,auth-int", opaque="op1"
Content-Length: 0

]]></send>
  <recv request="REGISTER" check_it="true">
    <action>
      <verifyauth assign_to="authvalid" username="41" password="secret"/>
    </action>
  </recv>
  <nop hide="true" test="authvalid" next="good"/>
  <send next="end"><![CDATA[
SIP/2.0 403 Forbidden
[last_Via:]
[last_From:]
[last_To:];tag=[pid]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <label id="good"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <label id="end"/>
</scenario>
)";

TEST(digest_auth_peer, sipp_accepts_our_answer) {
    int sipp_port = free_udp_port();
    std::string scenario = write_file("challenge.xml", server_scenario);
    pid_t pid = start_sipp({"-sf", scenario, "-m", "1", "-i", "127.0.0.1", "-p",
                            std::to_string(sipp_port), "-timeout", "20", "-nostdin"});
    udp_socket client;
    sip_message request(str("REGISTER"), sip_address(str("<sip:41@biloxi.example.com>;tag=a1")),
                        sip_address(str("<sip:41@biloxi.example.com>")), str("reg-1@127.0.0.1"),
                        str());
    uri_set(request.request_uri, str("sip:biloxi.example.com"));
    request.cseq = 1;
    std::string here = "127.0.0.1:" + std::to_string(client.port);
    request.via.push_back(S("SIP/2.0/UDP " + here + ";branch=z9hG4bK-1"));
    request.contact.emplace_back(S("<sip:41@" + here + ">"));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(sipp_port));
    // Sent again until sipp answers, as a UDP client would: sipp may still be
    // starting on a loaded machine.
    sockaddr_in from{};
    std::string challenge;
    // Twenty tries of 500 ms give sipp ten seconds to start. The repeats keep branch and CSeq, so
    // they count as one request.
    for (int attempt = 0; attempt < 20 && challenge.empty(); attempt++) {
        client.send_to(text_of(sip_message_print(request, loopback(sipp_port), udp(), 0)), to);
        challenge = client.receive(500, from);
    }
    sip_message response{str(challenge.data(), int(challenge.size()))};
    ASSERT_EQ(response.status, 401);

    // The copy keeps Call-ID and From tag, while the higher CSeq and the new branch make it a new
    // transaction; unchanged they would mark it as a repeat of the first.
    sip_message copy = request;
    copy.cseq = 2;
    copy.via[0] = S("SIP/2.0/UDP " + here + ";branch=z9hG4bK-2");
    // The empty list stands where proxy challenges would go, and -1 where client_answers passes
    // the number of a call port.
    ASSERT_TRUE(answer_challenge(copy, sip_message_header_values(response, "WWW-Authenticate"), {},
                                 str("41"), str("secret"), -1));
    client.send_to(text_of(sip_message_print(copy, loopback(sipp_port), udp(), 0)), to);
    std::string final_answer = client.receive(10000, from);
    sip_message ok{str(final_answer.data(), int(final_answer.size()))};
    EXPECT_EQ(ok.status, 200) << final_answer;
    // Both branches of the scenario run to its end, so it is the 200 above that shows the answer
    // was accepted.
    EXPECT_EQ(wait_sipp(pid), 0);
}

}  // namespace sip_digest_auth_peer
}  // namespace
