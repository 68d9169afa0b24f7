// An engine client and server joined in memory, for the record and DTLS
// tests: credentials from the test material and a pump between the two.
#pragma once

#include <map>

#include "crypto/dtls.h"
#include "crypto/tls_credentials.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "tls_test_material.h"

inline void install_server_credentials() {
    tls_clear_credentials();
    tls_clear_trusted_roots();
    tls_add_trusted_root(tls_pem_blocks(str(test_ca_certificate), "CERTIFICATE")[0]);
    tls_add_credentials(
        str(), tls_pem_blocks(str(test_server_certificate), "CERTIFICATE"),
        tls_read_ec_private_key(tls_pem_blocks(str(test_server_key), "EC PRIVATE KEY")[0]));
}

// Stream: moves bytes both ways until neither side has anything to say.
inline void pump_stream(tls_connection& client, tls_connection& server) {
    for (int i = 0; i < 20; i++) {
        str a = tls_send(client, str());
        if (!str_is_empty(a)) tls_receive(server, a);
        str b = tls_send(server, str());
        if (!str_is_empty(b)) tls_receive(client, b);
        if (str_is_empty(a) && str_is_empty(b)) return;
    }
}

inline void establish_stream(tls_connection& client, tls_connection& server) {
    tls_set_server_name(client, str("pbx.example.com"));
    tls_start_handshake(client);
    pump_stream(client, server);
}

// DTLS: hands every ready flight to the other side; returns the datagrams
// each flight was made of, in order.
inline std::vector<std::map<int, str>> pump_datagrams(tls_connection& client,
                                                      tls_connection& server) {
    std::vector<std::map<int, str>> flights;
    for (int i = 0; i < 10; i++) {
        bool moved = false;
        for (tls_connection* from : {&client, &server}) {
            tls_connection* to = from == &client ? &server : &client;
            if (!from->flight_ready) continue;
            from->flight_ready = 0;
            std::map<int, str> flight = dtls_get_flight(*from);
            for (auto& d : flight)
                dtls_receive(*to, d.second);
            flights.push_back(flight);
            moved = true;
        }
        if (!moved) break;
    }
    return flights;
}
