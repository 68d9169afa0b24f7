// Music-on-hold sources and the RTP music receivers.
#include "media/music_on_hold.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "media/media_file.h"
#include "media/multicast.h"
#include "net/interfaces.h"

namespace {

// Receivers by port: created by the first source that names the port and
// kept until the process ends. Guarded by srv_run_mutex, under which both
// the RTP thread and the internal messages' handlers on the SIP thread use
// them.
std::map<int, std::unique_ptr<rtp_music_receiver>> receivers;

const time_ns music_clock_start = time_ns_now();
const time_ns sender_hold_ns = time_ns_from_ms(100);

// The address part of a source text: everything after the codec field,
// with or without brackets; empty when there is none or it is no address.
ip_adr configured_source(const str& text) {
    str rest = str_trim(str_rest(text, 3, ':'), str_whitespace);
    if (str_is_empty(rest)) return str_empty;
    if (str_char_at(rest, 0) == '[' && str_char_at(rest, str_length(rest) - 1) == ']')
        rest = str_substr(rest, 1, str_length(rest) - 2);
    ip_adr a = parse_ip_adr(rest);
    return str_length(a) == 4 || str_length(a) == 16 ? a : str_empty;
}

// Opens the receiver's sockets for its configured source: the group's
// family alone, bound to the group, for a multicast group; both families
// on the any-addresses otherwise.
void open_receiver(rtp_music_receiver& r) {
    close_udp(r.udp4);
    close_udp(r.udp6);
    if (str_is_empty(r.source)) return;  // nobody to hear
    if (r.multicast) {
        // Failures are logged by the open.
        open_multicast_receiver(str_length(r.source) == 16 ? r.udp6 : r.udp4, r.port, r.source,
                                str_empty, str_empty);
        return;
    }
    if (use_ipv6) open_udp(r.udp6, r.port, ip_any6, true);
    if (use_ipv4) open_udp(r.udp4, r.port, ip_any4, true);
}

codec_id music_codec(const str& name) {
    if (str_equals_cstr(name, "l16l")) return codec_l16l;
    if (str_equals_cstr(name, "pcmu")) return codec_pcmu;
    if (str_equals_cstr(name, "pcma")) return codec_pcma;
    return codec_l16b;
}

// Whether the sender of a datagram is the receiver's configured one. A
// group's socket is bound to the group, so what it receives was sent there.
bool sender_accepted(const rtp_music_receiver& r, const sockaddr_storage& from) {
    if (str_is_empty(r.source)) return false;
    if (r.multicast) return true;
    if (from.ss_family == AF_INET && str_length(r.source) == 4) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        return memcmp(&a.sin_addr, str_data(r.source), 4) == 0;
    }
    if (from.ss_family == AF_INET6 && str_length(r.source) == 16) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
        return memcmp(&a.sin6_addr, str_data(r.source), 16) == 0;
    }
    return false;
}

void drain_socket(rtp_music_receiver& r, UDP& u, time_ns arrival) {
    int fd = udp_socket(u);
    if (fd < 0) return;
    for (;;) {
        sockaddr_storage from;
        socklen_t from_length = sizeof from;
        ssize_t got = recvfrom(fd, r.packet.get(), rtp_music_receiver::max_packet, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // A queued error (ICMP) names no datagram; take it off and go on.
            char discard;
            if (recv(fd, &discard, 1, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
            continue;
        }
        if (!sender_accepted(r, from)) {
            r.foreign_packets++;
            continue;
        }
        on_rtp(r, r.packet.get(), int(got), arrival);
    }
}

}  // namespace

bool is_udp_usable(const UDP& u) {
    return udp_socket(u) >= 0;
}

rtp_music_receiver* find_music_receiver(int port) {
    auto it = receivers.find(port);
    return it == receivers.end() ? nullptr : it->second.get();
}

int moh_rtp_count() {
    return int(receivers.size());
}

int64_t music_clock_ms() {
    return time_ns_to_ms(time_ns_now() - music_clock_start);
}

void moh_source::set(const str& source) {
    text = source;
    first_read = true;
    if (str_equals_cstr(str_field(source, 0, ':'), "rtp")) {
        kind = 2;
        port = str_to_int(str_field(source, 1, ':'));
        file.close();
        if (port < 1 || port > 65535) return;
        std::unique_ptr<rtp_music_receiver>& slot = receivers[port];
        bool created = !slot;
        if (created) slot.reset(new rtp_music_receiver());
        rtp_music_receiver& r = *slot;
        ip_adr wanted = configured_source(source);
        bool changed = str_differs(wanted, r.source);
        if (changed) {
            r.source = wanted;
            r.multicast = is_multicast_address(wanted);
            r.have_ssrc = false;
        }
        if ((changed || created) && str_is_empty(wanted))
            log_format(LOG_MEDIA, 2, "Media: Music port %d has no sender address; nothing is played",
                       port);
        if (changed || (!is_udp_usable(r.udp4) && !is_udp_usable(r.udp6))) {
            r.port = port;
            open_receiver(r);
            ring_read_index = r.ring_write_index;
        }
        r.codec = music_codec(str_field(source, 2, ':'));
        return;
    }
    kind = 0;
    // A file source may come as "file:" and the name, as the SetMohFile
    // handler accepts it.
    str name = source;
    if (str_equals_cstr(str_left(source, 5), "file:")) name = str_from(source, 5);
    file.open(name, true);
}

void moh_source::close() {
    text = str();
    file.close();
}

const str& moh_source::read_moh(int n) {
    if (kind == 2) {
        rtp_music_receiver* r = find_music_receiver(port);
        if (!r) return silence_samples(frame, n);
        int count = n / 2;
        if (count <= 0) return str_empty;
        get_samples(*r, ring_read_index, first_read,
                    reinterpret_cast<int16_t*>(frame_bytes(frame, 2 * count)), count);
        first_read = false;
        return frame;
    }
    if (first_read) {
        if (!file.loaded) {
            file.read_header();
            if (!file.loaded) return silence_samples(frame, n);
        }
        int d = file.duration_ms();
        if (d / 10 == 0) return silence_samples(frame, n);
        int64_t t = music_clock_ms() / 10;
        file.rewind();
        file.skip_ms(int(t % (d / 10)) * 10);
        first_read = false;
    }
    const str& out = file.read_media(n);
    if (str_length(out) == n) return out;
    file.rewind();
    const str& again = file.read_media(n);
    if (str_length(again) == n) return again;
    return silence_samples(frame, n);
}

void on_rtp(rtp_music_receiver& r, const unsigned char* packet, int length, time_ns now) {
    if (length <= 11 || packet[0] < 0x80 || packet[0] > 0xbf) {
        r.bad_packets++;
        return;
    }
    int header = 12 + 4 * (packet[0] & 0x0f);
    if (packet[0] & 0x10) {
        if (header + 4 > length) {
            r.bad_packets++;
            return;
        }
        header += 4 * (1 + (packet[header + 2] << 8 | packet[header + 3]));
    }
    if (header > length) {
        r.bad_packets++;
        return;
    }
    uint32_t ssrc = uint32_t(packet[8]) << 24 | uint32_t(packet[9]) << 16 |
                    uint32_t(packet[10]) << 8 | uint32_t(packet[11]);
    if (!r.have_ssrc) {
        r.stream_ssrc = ssrc;
        r.have_ssrc = true;
    } else if (ssrc != r.stream_ssrc) {
        // The stream being played keeps the port while it sends.
        if (now - r.last_packet < sender_hold_ns) return;
        r.stream_ssrc = ssrc;
    }
    r.last_packet = now;
    int n = decode_to_linear(r.state, r.codec, packet + header, length - header, true,
                             r.samples.get(), rtp_music_receiver::max_samples);
    mutex_lock(r.lock, "on_rtp", 1);
    for (int i = 0; i < n; i++) {
        r.ring[uint16_t(r.ring_write_index) % rtp_music_receiver::ring_size] = r.samples[i];
        r.ring_write_index = int16_t(uint16_t(r.ring_write_index) + 1);
    }
    mutex_unlock(r.lock, "on_rtp", 2);
}

void get_samples(rtp_music_receiver& r, int16_t& read_index, bool first, int16_t* o,
                 int count) {
    if (count <= 0) return;
    mutex_lock(r.lock, "get_samples", 1);
    uint16_t write = uint16_t(r.ring_write_index);
    uint16_t read = uint16_t(read_index);
    if (first) read = uint16_t(write - 512 - count / 2);
    for (int i = 0; i < count; i++) {
        o[i] = r.ring[read % rtp_music_receiver::ring_size];
        read++;
        // The distance to the writer, counted modulo 65536, so that the
        // counters' wrap changes nothing.
        int distance = int16_t(uint16_t(write - read));
        if (distance > rtp_music_receiver::ring_size)
            read = uint16_t(write - rtp_music_receiver::ring_size);
        else if (distance < 1)
            read = uint16_t(write - 1);
    }
    mutex_unlock(r.lock, "get_samples", 2);
    read_index = int16_t(read);
}

void collect_music_descriptors(std::vector<pollfd>& out) {
    for (auto& [port, r] : receivers) {
        if (is_udp_usable(r->udp4)) out.push_back({udp_socket(r->udp4), POLLIN, 0});
        if (is_udp_usable(r->udp6)) out.push_back({udp_socket(r->udp6), POLLIN, 0});
    }
}

bool music_descriptor_ready(const pollfd& entry, time_ns arrival) {
    for (auto& [port, r] : receivers) {
        if (entry.fd == udp_socket(r->udp4)) {
            drain_socket(*r, r->udp4, arrival);
            return true;
        }
        if (entry.fd == udp_socket(r->udp6)) {
            drain_socket(*r, r->udp6, arrival);
            return true;
        }
    }
    return false;
}
