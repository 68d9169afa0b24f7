// A small TLS server built from the engine, for bench/tls_handshakes.sh:
// serves one connection at a time on a loopback port with a certificate
// and key from PEM files, as the web port would (an ECDSA key in the
// engine's own registry, an RSA key as the certificate store's default),
// and answers an HTTP request with a short page.
//   tls_bench_server PORT CERT.pem KEY.pem
// It prints "ready" once it listens and runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/certificate_store.h"
#include "crypto/tls_credentials.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"

namespace {

str read_file(const char* path) {
    std::string text;
    FILE* f = fopen(path, "rb");
    if (!f) return str();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return str(text.data(), int(text.size()));
}

void write_all(int fd, const str& bytes) {
    const char* p = str_data(bytes);
    int left = str_length(bytes);
    while (left > 0) {
        ssize_t n = write(fd, p, size_t(left));
        if (n <= 0) return;
        p += n;
        left -= int(n);
    }
}

void serve(int fd) {
    tls_connection c;
    tls_set_log_prefix(c, str("bench"));
    str request;
    bool answered = false;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        char buffer[16384];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        str_append(request, tls_receive(c, str(buffer, int(n))));
        str out = tls_send(c, str());
        if (!answered && c.established && str_find(request, str("\r\n\r\n")) >= 0) {
            answered = true;
            str_append(out,
                       tls_send(c, str("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nhello\n")));
            send_alert(c, 0, 1);
            str_append(out, tls_send(c, str()));
        }
        write_all(fd, out);
        if (c.failed || c.close_sent) break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s PORT CERT.pem KEY.pem\n", argv[0]);
        return 1;
    }
    str certificate_text = read_file(argv[2]);
    str key_text = read_file(argv[3]);
    std::vector<str> rsa_keys = tls_pem_blocks(key_text, "RSA PRIVATE KEY");
    if (!rsa_keys.empty()) {
        certificate_store::set_default_pair(certificate_text, key_text);
        certificate_store::init();
    } else {
        std::vector<str> keys = tls_pem_blocks(key_text, "PRIVATE KEY");
        if (keys.empty()) keys = tls_pem_blocks(key_text, "EC PRIVATE KEY");
        if (keys.empty()) {
            fprintf(stderr, "no key in %s\n", argv[3]);
            return 1;
        }
        tls_add_credentials(str(), tls_pem_blocks(certificate_text, "CERTIFICATE"),
                            tls_read_ec_private_key(keys[0]));
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64)) {
        perror("bind");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        serve(fd);
        close(fd);
    }
}
