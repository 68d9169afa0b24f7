// The bare reference beside the CTI server in bench/csta_load.py: one epoll
// loop on one thread that reads CSTA-framed messages (two zero bytes, a
// 16-bit total length) and answers each with a frame of the same length to
// every connected client, as the CTI server sends one event per monitor.
//   csta_echo PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (sockaddr*)&a, sizeof a) != 0 || listen(listener, 4096) != 0) return 1;
    int ep = epoll_create1(0);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = listener;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &e);
    std::map<int, std::string> input;
    epoll_event ready[256];
    char buffer[65536];
    for (;;) {
        int n = epoll_wait(ep, ready, 256, -1);
        for (int i = 0; i < n; i++) {
            int fd = ready[i].data.fd;
            if (fd == listener) {
                int c = accept(listener, nullptr, nullptr);
                if (c < 0) continue;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                e.events = EPOLLIN;
                e.data.fd = c;
                epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
                input[c];
                continue;
            }
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fd);
                input.erase(fd);
                continue;
            }
            std::string& b = input[fd];
            b.append(buffer, size_t(got));
            while (b.size() >= 4) {
                size_t length = size_t((unsigned char)b[2] << 8 | (unsigned char)b[3]);
                if (length < 8 || b.size() < length) break;
                std::string answer = b.substr(0, length);
                b.erase(0, length);
                for (auto& [c, unused] : input)
                    if (write(c, answer.data(), answer.size()) < 0) continue;
            }
        }
    }
}
