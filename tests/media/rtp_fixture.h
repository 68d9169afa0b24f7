// Call ports with the RTP engine connected: the codecs registered and reached
// through the ports' hooks, ports in use with loopback RTP sockets, and a
// peer socket that receives what a port sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/codec_registry.h"
#include "media/payload_conversion.h"
#include "media/rtp_send.h"
#include "net/udp.h"
#include "sip/callport/port_shared.h"
#include "sip/rtp_thread.h"
#include "tests/media/media_hooks.h"
#include "tests/sip/callport/port_fixture.h"

// A plain UDP socket on loopback that stands for the far end.
struct far_end {
    int fd = -1;
    adr_port address;

    explicit far_end(bool ipv6 = false) {
        fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage a{};
        socklen_t length;
        if (ipv6) {
            auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
            a6.sin6_family = AF_INET6;
            a6.sin6_addr = in6addr_loopback;
            length = sizeof a6;
        } else {
            auto& a4 = reinterpret_cast<sockaddr_in&>(a);
            a4.sin_family = AF_INET;
            a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof a4;
        }
        bind(fd, reinterpret_cast<sockaddr*>(&a), length);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        if (ipv6) {
            auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
            adr_port_init(address, str(&a6.sin6_addr, 16), ntohs(a6.sin6_port));
        } else {
            auto& a4 = reinterpret_cast<sockaddr_in&>(a);
            adr_port_init(address, str(&a4.sin_addr, 4), ntohs(a4.sin_port));
        }
    }
    ~far_end() {
        if (fd >= 0) close(fd);
    }
    far_end(const far_end&) = delete;
    far_end& operator=(const far_end&) = delete;

    // The next datagram, waiting up to a second for it; empty when none came.
    std::string receive(int wait_ms = 1000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return std::string();
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n < 0 ? std::string() : std::string(buffer, size_t(n));
    }
    // Every datagram already waiting.
    std::vector<std::string> receive_all() {
        std::vector<std::string> out;
        for (;;) {
            std::string d = receive(0);
            if (d.empty()) return out;
            out.push_back(d);
        }
    }
    void send_to(const adr_port& to, const std::string& data) {
        sockaddr_storage a{};
        socklen_t length;
        if (str_length(to.ip) == 16) {
            auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
            a6.sin6_family = AF_INET6;
            memcpy(&a6.sin6_addr, str_data(to.ip), 16);
            a6.sin6_port = htons(uint16_t(to.port));
            length = sizeof a6;
        } else {
            auto& a4 = reinterpret_cast<sockaddr_in&>(a);
            a4.sin_family = AF_INET;
            memcpy(&a4.sin_addr, str_data(to.ip), 4);
            a4.sin_port = htons(uint16_t(to.port));
            length = sizeof a4;
        }
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), length);
    }
};

inline adr_port address_of(const char* ip, int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(ip)), port);
    return a;
}

inline std::string bytes_text(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline unsigned rtp_seq(const std::string& p) {
    return unsigned((unsigned char)p[2]) << 8 | (unsigned char)p[3];
}
inline uint32_t rtp_timestamp(const std::string& p) {
    return uint32_t((unsigned char)p[4]) << 24 | uint32_t((unsigned char)p[5]) << 16 |
           uint32_t((unsigned char)p[6]) << 8 | (unsigned char)p[7];
}
inline bool rtp_marker(const std::string& p) {
    return ((unsigned char)p[1] & 0x80) != 0;
}
inline int rtp_payload_type(const std::string& p) {
    return (unsigned char)p[1] & 0x7f;
}

// An RTP packet: header with the fields, then the payload bytes.
inline std::string rtp_packet(int payload_type, unsigned seq, uint32_t timestamp, uint32_t ssrc,
                              const std::string& payload, bool marker = false) {
    std::string p(12, '\0');
    p[0] = char(0x80);
    p[1] = char((payload_type & 0x7f) | (marker ? 0x80 : 0));
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    for (int i = 0; i < 4; i++) p[4 + i] = char(timestamp >> (24 - 8 * i));
    for (int i = 0; i < 4; i++) p[8 + i] = char(ssrc >> (24 - 8 * i));
    return p + payload;
}

class rtp_engine_test : public port_table_test {
  protected:
    void SetUp() override {
        port_table_test::SetUp();
        init_codecs();
        media_object<codec_state>::ops = {
            [](const void*) -> void* { return new codec_state(); },
            [](void* o) { delete static_cast<codec_state*>(o); },
            [](void* o) { reset_codec_state(*static_cast<codec_state*>(o)); }};
        media_object<payload_map>::ops = {
            [](const void* s) -> void* {
                return s ? new payload_map(*static_cast<const payload_map*>(s)) : new payload_map();
            },
            [](void* o) { delete static_cast<payload_map*>(o); },
            [](void* o) { payload_map_clear(*static_cast<payload_map*>(o)); }};
        call_port_hooks.codec_name = get_codec_name;
        call_port_hooks.codec_by_name = codec_id_from_rtpmap;
        fill_media_hooks();
        // An earlier test may have left the process-wide clock running; with
        // every port released no port is clocked, so a tick stops it.
        next_rtp_batch();
    }
    void TearDown() override {
        for (int n : used)
            if (is_port_number(n)) {
                call_port& port = get_call_port(n);
                port.send_active = 0;
                close_udp(port.rtp_socket);
                close_udp(port.rtp_socket6);
            }
        rtp_thread_hooks = {};
        port_table_test::TearDown();
        // Freeing the ports can arm the clock again (a relay that leaves
        // pass-through mode restarts it); with none left, a tick stops it.
        next_rtp_batch();
    }

    // A port in use with PCMU (0), PCMA (8), G729 (18), GSM (3) and
    // telephone-event (101) in its map, a 20-ms packet time and an IPv4
    // socket on loopback.
    call_port& port_in_use(const char* call_id) {
        int n = allocate_call_port(str(call_id), str());
        EXPECT_GE(n, 0);
        used.push_back(n);
        call_port& port = get_call_port(n);
        port.number = n;
        port.ptime = 20;
        port.ssrc = str("\x11\x22\x33\x44", 4);
        port.send_seq = 0x4000;
        port.send_timestamp = 8000;
        port.ipv6_media = 0;
        payload_map* map = port.payload_types.get();
        payload_map_set(*map, 0, codec_pcmu);
        payload_map_set(*map, 8, codec_pcma);
        payload_map_set(*map, 18, codec_g729);
        payload_map_set(*map, 3, codec_gsm);
        payload_map_set(*map, 101, codec_telephone_event);
        open_udp(port.rtp_socket, 0, parse_ip_adr(str("127.0.0.1")), false);
        return port;
    }

    // The port sends to the far end.
    void send_into(call_port& port, far_end& peer) {
        port.rtp_destination = peer.address;
        set_destination(port.rtp_socket, peer.address);
    }

    // Port `from` relays into `to` (a media link: to's buffer of from).
    void link(call_port& from, call_port& to) {
        from.send_to.insert(to.number);
        claim_jitter_buffer(to, from.number, 0);
    }

    std::vector<int> used;
};
