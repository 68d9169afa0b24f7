// Datagram forms of the engine: DTLS record framing, handshake fragments and
// their reassembly, flights, and the SRTP key export.
#include "crypto/dtls.h"

#include <utility>

#include "base/format.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_keys.h"
#include "crypto/tls_record.h"

namespace {

const int max_fragment = 16384 + 2048;
const int max_handshake_message = 65536;
const int fragment_size = 1400;

int read_number(const str& s, int pos, int n) {
    int v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | str_char_at(s, pos + i);
    return v;
}

str u16(int v) {
    return str_bytes(uint8_t(v >> 8), uint8_t(v));
}
str u24(int v) {
    return str_bytes(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
}

void process_hello_verify_request(tls_connection& c, const str& body) {
    tls_trace(c, "process_hello_verify_request", body);
    if (!c.params.client || c.state != st_wait_server_hello || str_length(body) < 3) {
        send_alert(c, 10, 2);
        return;
    }
    int major = str_char_at(body, 0);
    int length = str_char_at(body, 2);
    if (major != 0xfe || str_length(body) != 3 + length) {
        send_alert(c, 70, 2);
        return;
    }
    c.cookie = str_substr(body, 3, length);
    str_clear(c.transcript);
    dtls_start_flight(c);
    send_client_hello(c);
}

// A protected record whose sequence number the window already holds, or
// that lies 64 or more below the highest.
bool is_replayed(const tls_connection& c, uint64_t number) {
    if (c.replay_seen == 0 || number > c.replay_highest) return false;
    uint64_t behind = c.replay_highest - number;
    return behind >= 64 || ((c.replay_seen >> behind) & 1);
}

// After the record passed its protection check.
void record_number(tls_connection& c, uint64_t number) {
    if (c.replay_seen == 0) {
        c.replay_highest = number;
        c.replay_seen = 1;
    } else if (number > c.replay_highest) {
        uint64_t ahead = number - c.replay_highest;
        c.replay_seen = ahead >= 64 ? 1 : (c.replay_seen << ahead) | 1;
        c.replay_highest = number;
    } else {
        c.replay_seen |= uint64_t(1) << (c.replay_highest - number);
    }
}

}  // namespace

void dtls_reset(tls_connection& c, int client) {
    c.datagram = 1;
    c.dtls_started = 1;
    c.srtp_keys_ready = 0;
    c.write_epoch = str_repeat('\0', 2);
    c.read_epoch = str_repeat('\0', 2);
    c.replay_highest = 0;
    c.replay_seen = 0;
    c.write_sequence = str_repeat('\0', 6);
    c.other_epoch_sequence = str_repeat('\0', 6);
    c.write_seq = c.write_epoch + c.write_sequence;
    c.next_message_seq = 0;
    c.flight_count = 0;
    c.last_message_seq = -1;
    c.flight.clear();
    c.retransmit_interval = 1;
    c.flight_ready = 0;
    c.check_certificate = 0;
    str_clear(c.peer_fingerprint);
    if (client) {
        c.params.client = 1;
        send_client_hello(c);
    }
}

str dtls_receive(tls_connection& c, const str& datagram) {
    c.datagram = 1;
    str in = datagram;
    while (!c.failed && str_length(in) >= 13) {
        int type = str_char_at(in, 0);
        int length = read_number(in, 11, 2);
        if (str_length(in) < 13 + length) break;  // a cut record: the rest is dropped
        str version = str_substr(in, 1, 2);
        str epoch = str_substr(in, 3, 2);
        str seq = str_substr(in, 3, 8);
        str fragment = str_substr(in, 13, length);
        in = str_from(in, 13 + length);
        // Records of another epoch (late repeats of an earlier flight, or
        // ones that overtook the ChangeCipherSpec) are dropped.
        if (length > max_fragment || !str_equals(epoch, c.read_epoch)) continue;
        // Records under the read keys are checked against the window of
        // their epoch; the clear records of epoch 0 prove nothing and a
        // handshake needs their repeats.
        bool guarded = c.read_active;
        uint64_t number = 0;
        for (int i = 2; i < 8; i++)
            number = number << 8 | str_char_at(seq, i);
        if (guarded && is_replayed(c, number)) continue;
        c.read_seq = seq;
        c.record_rejected = 0;
        process_record(c, type, version, fragment);
        if (!str_equals(epoch, c.read_epoch)) {
            c.replay_seen = 0;  // a new epoch starts its own window
        } else if (guarded && !c.record_rejected) {
            record_number(c, number);
        }
    }
    str out = c.plain_received;
    str_clear(c.plain_received);
    return out;
}

void process_dtls_handshake(tls_connection& c, const str& body) {
    int pos = 0;
    int n = str_length(body);
    while (!c.failed && n - pos >= 12) {
        int type = str_char_at(body, pos);
        int length = read_number(body, pos + 1, 3);
        int q = read_number(body, pos + 4, 2);
        int offset = read_number(body, pos + 6, 3);
        int f = read_number(body, pos + 9, 3);
        if (n - pos - 12 < f) break;
        str data = str_substr(body, pos + 12, f);
        pos += 12 + f;
        if (length > max_handshake_message || offset + f > length) continue;
        // Messages are taken strictly in message_seq order: the current one
        // (s) or the next; the first expected one is 0.
        int s = c.last_message_seq;
        if (q < s || q - s > 1 || (s < 0 && q != 0)) continue;
        if (q == s + 1) {
            c.reassembly = str_bytes(uint8_t(type), 0, 0);
            c.reassembly = str_left(c.reassembly, 1) + u24(length) + u16(q) + u24(0) + u24(length);
            c.last_message_seq = q;
        }
        // Every fragment of one message must give the same type and length.
        if (str_char_at(c.reassembly, 0) != type || read_number(c.reassembly, 1, 3) != length)
            continue;
        int have = str_length(c.reassembly) - 12;
        if (have >= length && length > 0) continue;  // already complete: a repeat
        if (offset > have || offset + f <= have) {
            if (!(length == 0 && have == 0)) continue;  // a gap or nothing new
        } else {
            str_append(c.reassembly, str_from(data, have - offset));
        }
        if (str_length(c.reassembly) != length + 12) continue;
        str whole = c.reassembly;
        // Mark as handled: an empty message would otherwise count as new.
        str_append_char(c.reassembly, 0);
        if (type == 3) {
            process_hello_verify_request(c, str_from(whole, 12));
            continue;
        }
        handle_handshake_message(c, type, str_from(whole, 12), whole);
    }
}

void dtls_start_flight(tls_connection& c) {
    c.flight.clear();
}

void dtls_queue_record(tls_connection& c, int content_type, const str& data, int handshake_type) {
    flight_record r;
    r.data = data;
    r.content_type = content_type;
    r.handshake_type = handshake_type;
    c.flight[c.flight_count++] = r;
    c.flight_ready = 1;
}

void dtls_send_handshake(tls_connection& c, int type, const str& body) {
    int length = str_length(body);
    str head = str_left(str_bytes(uint8_t(type), 0, 0), 1) + u24(length) + u16(c.next_message_seq);
    if (type != 0) str_append(c.transcript, head + u24(0) + u24(length) + body);
    int offset = 0;
    do {
        str part = str_substr(body, offset, fragment_size);
        dtls_queue_record(c, 22, head + u24(offset) + u24(str_length(part)) + part, type);
        offset += fragment_size;
    } while (offset < length);
    c.next_message_seq++;
}

std::map<int, str> dtls_get_flight(tls_connection& c) {
    std::map<int, str> out;
    int index = 0;
    for (auto it = c.flight.begin(); it != c.flight.end();) {
        const flight_record& r = it->second;
        // After a failure only the alert goes out.
        if (c.failed && r.content_type != 21) {
            it = c.flight.erase(it);
            continue;
        }
        bool zero_epoch = str_equals_bytes(c.write_epoch, "\0\0", 2);
        if (r.handshake_type == 20 && !c.write_active) {
            c.write_active = 1;
            if (zero_epoch) {
                counter_increment(c.write_epoch);
                std::swap(c.write_sequence, c.other_epoch_sequence);
            }
            c.write_seq = c.write_epoch + c.write_sequence;
        } else if ((r.content_type == 20 || r.content_type == 22) && r.handshake_type != 20 &&
                   c.write_active) {
            c.write_active = 0;
            c.write_epoch = str_repeat('\0', 2);
            std::swap(c.write_sequence, c.other_epoch_sequence);
            c.write_seq = c.write_epoch + c.write_sequence;
        }
        out[index++] = send_record(c, r.content_type, r.data);
        if (r.content_type == 21 || r.content_type == 23)
            it = c.flight.erase(it);
        else
            ++it;
    }
    return out;
}

bool dtls_fingerprint_matches(const tls_connection& c, const str& announced) {
    return !str_is_empty(c.peer_fingerprint) && str_equals_nocase(c.peer_fingerprint, announced);
}

void dtls_export_keys(tls_connection& c) {
    c.srtp_key_material = tls_prf(c, c.params.master_secret, str("EXTRACTOR-dtls_srtp"),
                                  c.params.client_random + c.params.server_random, 60);
    c.srtp_keys_ready = 1;
    c.flight_ready = 1;
}
