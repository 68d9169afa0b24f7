// Whole server-side handshakes under a hostile client: an engine client talks
// to an engine server and the input is a script that, step by step, lets the
// client's bytes through, changes or cuts them, injects raw bytes, or has the
// client protect arbitrary handshake messages, records and data with its
// keys, so the server's parsers are reached in every state, also encrypted.
// The first byte picks the transport (bit 0: DTLS) and whether the server asks
// for a client certificate (bit 1); each step is an operation byte, an
// argument byte and, for the operations that carry bytes, that many bytes.
#include <cstddef>
#include <cstdint>
#include <map>

#include "base/str.h"
#include "crypto/dtls.h"
#include "crypto/tls_credentials.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "tests/crypto/tls_test_pair.h"

namespace {

struct script {
    const uint8_t* data;
    int size;
    int pos = 0;
    int byte() { return pos < size ? data[pos++] : -1; }
    str bytes(int n) {
        if (n > size - pos) n = size - pos;
        str out(data + pos, n);
        pos += n;
        return out;
    }
};

// The client's output as the units the transport carries: the stream's
// bytes in one piece, or the datagrams of a DTLS flight.
std::vector<str> client_output(tls_connection& client) {
    std::vector<str> out;
    if (!client.datagram) {
        str bytes = tls_send(client, str());
        if (!str_is_empty(bytes)) out.push_back(bytes);
        return out;
    }
    client.flight_ready = 0;
    for (auto& d : dtls_get_flight(client))
        out.push_back(d.second);
    return out;
}

void to_server(tls_connection& server, const str& bytes) {
    if (server.datagram)
        dtls_receive(server, bytes);
    else
        tls_receive(server, bytes);
}

// The server's answer goes back unchanged.
void to_client(tls_connection& client, tls_connection& server) {
    if (!server.datagram) {
        str bytes = tls_send(server, str());
        if (!str_is_empty(bytes)) tls_receive(client, bytes);
        return;
    }
    if (!server.flight_ready) return;
    server.flight_ready = 0;
    for (auto& d : dtls_get_flight(server))
        dtls_receive(client, d.second);
}

}  // namespace

namespace {

// The pair of one transport and client-certificate choice, fresh or after a
// number of steps that let everything through unchanged. Most inputs begin
// with such steps, and the key agreements and signatures of those steps are
// the bulk of the work, so their results are kept and copied.
struct pair_state {
    tls_connection client, server;
};

void start_pair(pair_state& p, int mode) {
    tls_set_session_cache(p.server, 1);
    tls_set_request_client_certificate(p.server, (mode & 2) != 0);
    if (mode & 1) {
        dtls_reset(p.server, 0);
        dtls_reset(p.client, 1);
    } else {
        // The client's checks are not under test: skipping the chain saves time.
        tls_set_check_flag(p.client, 0);
        tls_start_handshake(p.client);
    }
}

void pass_unchanged(pair_state& p) {
    for (const str& unit : client_output(p.client))
        to_server(p.server, unit);
    to_client(p.client, p.server);
}

const int kept_steps = 8;

const pair_state& kept_pair(int mode, int steps) {
    static std::map<int, std::vector<pair_state>> kept;
    std::vector<pair_state>& states = kept[mode];
    if (states.empty()) {
        states.resize(kept_steps + 1);
        start_pair(states[0], mode);
        for (int i = 1; i <= kept_steps; i++) {
            states[i] = states[i - 1];
            pass_unchanged(states[i]);
        }
    }
    return states[steps];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        install_server_credentials();
        ready = true;
    }
    if (size < 1 || size > 65536) return 0;
    script in{data + 1, int(size - 1)};
    int mode = data[0] & 3;
    bool datagram = mode & 1;
    int unchanged = 0;
    while (unchanged < kept_steps && in.pos + 1 < in.size && in.data[in.pos] % 7 == 0) {
        in.pos += 2;
        unchanged++;
    }
    pair_state pair = kept_pair(mode, unchanged);
    tls_connection& client = pair.client;
    tls_connection& server = pair.server;
    for (int steps = unchanged; steps < 64; steps++) {
        int op = in.byte();
        int argument = in.byte();
        if (op < 0 || argument < 0) break;
        switch (op % 7) {
            case 0:  // the client's bytes as they are
                for (const str& unit : client_output(client))
                    to_server(server, unit);
                break;
            case 1:  // one byte of each unit changed
                for (str unit : client_output(client)) {
                    if (str_is_empty(unit)) continue;
                    int at = argument * 7 % str_length(unit);
                    str_set_char_at(unit, at, uint8_t(str_char_at(unit, at) ^ (argument | 1)));
                    to_server(server, unit);
                }
                break;
            case 2:  // each unit cut short
                for (const str& unit : client_output(client))
                    to_server(server, str_left(unit, argument % (str_length(unit) + 1)));
                break;
            case 3:  // raw bytes
                to_server(server, in.bytes(argument));
                break;
            case 4: {  // a handshake message of any type under the client's keys
                int type = in.byte();
                str body = in.bytes(argument);
                if (type < 0) break;
                send_handshake(client, type, body);
                for (const str& unit : client_output(client))
                    to_server(server, unit);
                break;
            }
            case 5: {  // a record of any type under the client's keys
                int type = in.byte();
                str body = in.bytes(argument);
                if (type < 0) break;
                if (datagram) {
                    to_server(server, send_record(client, type, body));
                } else {
                    send_record(client, type, body);
                    for (const str& unit : client_output(client))
                        to_server(server, unit);
                }
                break;
            }
            default:  // application data
                if (datagram) break;
                tls_send(client, in.bytes(argument));
                for (const str& unit : client_output(client))
                    to_server(server, unit);
                break;
        }
        to_client(client, server);
    }
    return 0;
}
