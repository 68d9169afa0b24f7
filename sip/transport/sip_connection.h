// SIP over TCP and TLS: the table of connections by peer address, accepting,
// reading and framing a stream, and sending on a connection. Everything here
// needs srv_run_mutex.
#pragma once

#include <map>
#include <memory>

#include "base/str.h"
#include "base/limit_report.h"
#include "base/timer.h"
#include "net/ip_address.h"
#include "net/tcp.h"

struct tls_connection;
struct sip_listener;

struct sip_connection {
    sip_connection();
    ~sip_connection();
    sip_connection(const sip_connection&) = delete;
    sip_connection& operator=(const sip_connection&) = delete;

    str key;        // the peer's address and port as text, the table's key
    int transport;  // 2 TCP, 3 TLS
    tcp_handle tcp;
    adr_port peer;
    std::unique_ptr<tls_connection> tls;  // TLS only
    bool tls_server;                      // the peer opened the connection
    bool outbound;                        // we opened it
    // Ours: runs out after sip_connection_idle_ms unused; a peer's: after
    // sip_inbound_idle_ms without a complete message.
    timeout idle;
    timeout handshake;                    // TLS: runs out after sip_tls_handshake_ms
    bool certificate_reported;            // ReportRejectedCertificate posted
    str input;                            // received bytes not framed yet, after TLS
    long counted_input = 0;               // of input, in the total of all connections
    adr_port alias;                       // the sent-by the peer lets us reach over it
};

typedef std::map<str, std::shared_ptr<sip_connection>, str_less_fn> sip_connection_table;
extern sip_connection_table sip_connections;

sip_connection* find_sip_connection(const str& key);
// Connections in the table; live connection objects, also those still
// referenced after leaving it.
int sip_connections_size();
int sip_connection_object_count();

// Accepts the connections waiting on a SIP listener. Of the tcpcon_sip
// connections, an eighth is kept for those we open, and one address gets a
// quarter at most; a connection beyond is closed at once.
void accept_sip_connections(sip_listener& l);
extern limit_report sip_connections_per_source_limit;
extern limit_report sip_connections_limit;
// Reads what the connection has: TLS records, then framed messages for
// handle_sip_packet; closes it on end of stream, failure or overflow, and
// when the input buffers of all connections together pass
// sip_receive_buffers_limit.
extern const long sip_receive_buffers_limit;
extern limit_report sip_receive_buffers_full;
void handle_sip_socket_input(const std::shared_ptr<sip_connection>& c);
// Sends what is still queued after a socket became writable.
void flush_sip_connection(const std::shared_ptr<sip_connection>& c);
// Sends one message on the connection; false when it is gone or failed (it
// is then closed).
bool send_on_sip_connection(sip_connection& c, const str& bytes);
// The peer offered the connection for requests to its sent-by (a Via with
// alias, RFC 5923). One alias a connection, the last one offered, and only
// for the peer's own address: no peer can draw requests meant for another.
void set_sip_connection_alias(sip_connection& c, const adr_port& sent_by);
// The connection of the transport whose alias is the destination, or null.
sip_connection* find_sip_connection_alias(const adr_port& destination, int transport);
// Opens a connection of ours to the peer (2 TCP, 3 TLS in the client role
// with server_name) and enters it in the table; the connect completes in the
// SIP loop and what is sent meanwhile waits. Null when no socket could be
// made.
sip_connection* open_sip_connection(const adr_port& peer, int transport, const str& server_name);
// Removes the connection from the table and closes it; the transactions
// waiting on it fail.
void close_sip_connection(const str& key, const char* why);

// A connection we opened that has carried no message for this long, and has
// no transaction, registration or trunk registration bound to it when the
// time runs out, is closed.
extern const int sip_connection_idle_ms;
// A connection a peer opened that has brought no complete message for this
// long, and has no transaction or registration bound to it then, is closed;
// so is a TLS connection whose handshake is not done within
// sip_tls_handshake_ms.
extern const int sip_inbound_idle_ms;
extern const int sip_tls_handshake_ms;
// A message went over the connection or a transaction on it ended: the idle
// time of a connection we opened starts again.
void note_sip_connection_use(sip_connection& c);
void note_sip_connection_use(const str& key);
// Empties the table (Reset).
void clear_sip_connections();

// A message of a stream: cuts the first message off the buffer (leading
// blanks, CR and LF dropped). Results: 1 a message, 0 incomplete, 2 a
// "\r\n\r\n" keep-alive ping was taken off, -1 unusable framing.
int take_stream_message(str& buffer, str& message, int max_length);
