// Shared by the TLS and DTLS peer tests: the test certificates as files,
// loopback sockets, and loops that drive the engine over them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/dtls.h"
#include "crypto/tls_credentials.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "crypto_test_util.h"
#include "support/free_ports.h"
#include "tls_test_material.h"

// The test CA as trusted root, the server chain as default credentials, the
// client chain as "phone"; the PEM files in folder for the outside tools.
inline void install_test_material(const std::string& folder) {
    tls_clear_credentials();
    tls_clear_trusted_roots();
    tls_add_trusted_root(tls_pem_blocks(str(test_ca_certificate), "CERTIFICATE")[0]);
    tls_add_credentials(
        str(), tls_pem_blocks(str(test_server_certificate), "CERTIFICATE"),
        tls_read_ec_private_key(tls_pem_blocks(str(test_server_key), "EC PRIVATE KEY")[0]));
    tls_add_credentials(
        str("phone"), tls_pem_blocks(str(test_client_certificate), "CERTIFICATE"),
        tls_read_ec_private_key(tls_pem_blocks(str(test_client_key), "EC PRIVATE KEY")[0]));
    write_text(folder + "/ca.pem", test_ca_certificate);
    write_text(folder + "/server.pem", test_server_certificate);
    write_text(folder + "/server.key", test_server_key);
    write_text(folder + "/client.pem", test_client_certificate);
    write_text(folder + "/client.key", test_client_key);
    // The RSA certificate lives in the certificate store, under its name.
    certificate imported;
    certificate_store::import(imported, str("domain"), str("rsa.example.com"),
                              str(test_rsa_certificate), str(test_rsa_key));
    write_text(folder + "/rsa.pem", test_rsa_certificate);
    write_text(folder + "/rsa.key", test_rsa_key);
}

// A socket bound to 127.0.0.1 on a free port.
inline int bound_socket(int type, int& port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    if (type == SOCK_STREAM) listen(fd, 8);
    return fd;
}

inline int free_port(int) {
    return free_loopback_port();
}

inline bool wait_readable(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

inline void write_all(int fd, const str& bytes) {
    const char* p = str_data(bytes);
    int left = str_length(bytes);
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= int(n);
    }
}

// Connects as soon as the port accepts, within twenty seconds.
inline int connect_tcp(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 2000; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        usleep(10000);
    }
    return -1;
}

// True once a UDP socket of either family is bound to the port, within
// twenty seconds (from /proc/net/udp and udp6, whose lines read
// "sl: local_address:port rem_address:port ..." in hex).
inline bool wait_udp_bound(int port) {
    char wanted[16];
    snprintf(wanted, sizeof wanted, ":%04X ", unsigned(port));
    for (int i = 0; i < 2000; i++) {
        for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
            std::string text = read_text(table);
            for (size_t line = text.find('\n'); line != std::string::npos;
                 line = text.find('\n', line + 1)) {
                size_t local = text.find(": ", line);  // after "sl"
                size_t end = text.find(' ', local + 2);
                if (local == std::string::npos || end == std::string::npos) break;
                if (text.compare(end - 5, 6, wanted) == 0) return true;
            }
        }
        usleep(10000);
    }
    return false;
}

// An outside tool whose standard input stays open until the test closes it,
// so that the tool runs until the test has seen what it waits for rather
// than for a guessed time. Its output goes to a file, read once it ended.
class tool_run {
  public:
    tool_run(const std::string& command, const std::string& folder)
        : output_path(folder + "/tool-output.txt") {
        input = popen((command + " >" + output_path + " 2>&1").c_str(), "w");
    }
    ~tool_run() { finish(); }
    // Writes to the tool's input; a tool that already ended is no failure.
    void send(const std::string& text) {
        if (!input) return;
        struct sigaction ignore = {}, saved;
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved);
        fwrite(text.data(), 1, text.size(), input);
        fflush(input);
        sigaction(SIGPIPE, &saved, nullptr);
    }
    // Ends the input, waits for the tool and returns what it wrote.
    std::string finish() {
        if (input) {
            pclose(input);
            input = nullptr;
            output = read_text(output_path);
        }
        return output;
    }

  private:
    FILE* input = nullptr;
    std::string output_path, output;
};

// Runs one stream connection of the engine over fd: what arrives goes to
// the engine; reply(request) is sent once the request holds end_marker;
// then close_notify. Returns the decrypted request.
template <class Reply>
str drive_tls(tls_connection& c, int fd, const char* end_marker, Reply reply) {
    str request;
    bool answered = false;
    write_all(fd, tls_send(c, str()));
    while (wait_readable(fd, 5000)) {
        char buffer[16384];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        str_append(request, tls_receive(c, str(buffer, int(n))));
        str out;
        if (!answered && c.established && str_find(request, str(end_marker)) >= 0) {
            answered = true;
            out = reply(request);
            write_all(fd, tls_send(c, out));
            send_alert(c, 0, 1);
        }
        write_all(fd, tls_send(c, str()));
        if (c.failed) break;
    }
    return request;
}

// Runs a DTLS handshake over a connected or unconnected UDP socket: every
// datagram goes to the engine, every new flight goes to the peer, and the
// flight is resent after a second of silence. Stops once the keys are ready
// and the last flight was sent, on failure, or after the time limit.
inline void drive_dtls(tls_connection& c, int fd, sockaddr_in* peer, int limit_ms) {
    socklen_t peer_length = sizeof(sockaddr_in);
    bool have_peer = peer->sin_port != 0;
    int waited = 0;
    while (waited < limit_ms) {
        if (c.flight_ready && have_peer) {
            c.flight_ready = 0;
            for (auto& d : dtls_get_flight(c))
                sendto(fd, str_data(d.second), str_length(d.second), 0,
                       reinterpret_cast<sockaddr*>(peer), peer_length);
            if (c.srtp_keys_ready || c.failed) return;
        }
        if (!wait_readable(fd, 1000)) {
            waited += 1000;
            c.flight_ready = 1;  // resend
            continue;
        }
        char buffer[4096];
        ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(peer), &peer_length);
        if (n <= 0) continue;
        have_peer = true;
        dtls_receive(c, str(buffer, int(n)));
    }
}

// The hex after "Keying material: " in a tool's output, lower case.
inline std::string keying_material(const std::string& output) {
    size_t at = output.find("Keying material: ");
    if (at == std::string::npos) return std::string();
    std::string hex = output.substr(at + 17, 120);
    for (char& ch : hex)
        ch = char(tolower(ch));
    return hex;
}
