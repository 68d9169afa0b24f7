// DTLS 1.2 over datagrams: records with epochs, fragmented handshake
// messages, flights built for (re)sending, the HelloVerifyRequest of the
// client, and the export of the DTLS-SRTP keying material.
#pragma once

#include <map>

#include "base/str.h"

struct tls_connection;

// After tls_reset: switches the connection to DTLS; the client queues its
// ClientHello at once.
void dtls_reset(tls_connection& c, int client);
// One received datagram; returns application data (none in DTLS-SRTP).
str dtls_receive(tls_connection& c, const str& datagram);
// The datagrams of the current flight, in sending order.
std::map<int, str> dtls_get_flight(tls_connection& c);
// The peer's certificate fingerprint (proven by its signature) against the
// one of its session description, ignoring case; false when none is known.
bool dtls_fingerprint_matches(const tls_connection& c, const str& announced);

// Used by the handshake layer.
void process_dtls_handshake(tls_connection& c, const str& body);
void dtls_send_handshake(tls_connection& c, int type, const str& body);
void dtls_queue_record(tls_connection& c, int content_type, const str& data, int handshake_type);
void dtls_start_flight(tls_connection& c);
void dtls_export_keys(tls_connection& c);
