// Connections on the web and LDAP ports: the connection record with its
// buffers, TLS state, session binding, response under construction and
// timers; the table that owns them by connection number; and the output
// path through which everything leaves. All of it runs in the control half
// under ctrl_run_mutex.
#pragma once

#include <list>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/str.h"
#include "base/timer.h"
#include "crypto/tls_record.h"
#include "net/tcp.h"

struct listen_port;

typedef std::map<str, str, str_less_fn> str_map;

// Protocols spoken on a connection (connection_mode).
enum web_connection_mode {
    mode_undetected = 0,
    mode_http = 1,
    mode_csta = 2,
    mode_ldap = 3,
    mode_websocket = 4,
};

struct http_connection {
    str session_id;
    str receive_buffer;   // received (after TLS) and not yet consumed
    str request_headers;  // head of the request being answered
    // Its header fields, name and trimmed value, in order (read once).
    std::vector<std::pair<str, str>> request_fields;
    str http_version;     // every status line of the request begins with it
    int skip_depth = 0;
    int response_status = 200;  // 413 and 431 end all input of the connection
    bool close_requested = false;
    bool is_tls = false;
    int connection_mode = mode_undetected;
    tls_connection tls;
    tcp_handle tcp;
    int account_id = 0;
    int domain_id = 0;
    int connection_number = 0;
    str user_agent;
    str_map request_arguments;
    // The browser phone's current call (webrtc_call_state): Call-ID, the
    // system side's ICE credentials, From and To as printed, the branch of
    // its answers, and whether the call was offered to it (incoming).
    str wrtc_call_id;
    str wrtc_ice_ufrag;
    str wrtc_ice_pwd;
    str wrtc_from;
    str wrtc_to;
    str wrtc_branch;
    bool wrtc_offered = false;
    // From the browser's session description: its DTLS certificate's
    // SHA-256 fingerprint and the mid of its audio.
    str wrtc_browser_fingerprint;
    str wrtc_mid;
    // The call button's call: where its BYE goes and its token.
    str wrtc_button_target;
    str wrtc_button_token;
    // The browser phone's registration over this websocket: its Call-ID and
    // line token; empty when it has none.
    str wrtc_reg_call_id;
    str wrtc_line;
    str wrtc_state = "idle";
    // "accounts" after get-users, "calls" after get-calls: the pushes this
    // websocket watches.
    str watch;
    int download_fd = -1;
    int64_t download_left = -1;  // bytes of download_fd still to send; -1: to its end
    std::list<str> response_parts;
    timeout idle_timer;
    std::list<str> pending_cookies;
    bool slowed_down = false;
    timeout slowdown_timer;
    str websocket_buffer;
    // A fragmented message being put together, and its opcode (0: none).
    str websocket_message;
    int websocket_message_opcode = 0;
    timeout websocket_ping_timer;
    // Ends the connection when a request head (or a request without a session)
    // is not complete within web_timeout of its first byte.
    timeout request_timer;
    int request_timer_seconds = 0;
    bool request_timer_for_head = false;
    // A response that is streamed from download_fd is under way: later
    // answers wait in held_output until it has ended.
    std::list<str> held_output;
    // A HEAD request is being answered: send passes the head of its answer
    // and drops the body (head_passed once the empty line went out).
    bool head_only = false;
    bool head_passed = false;
    // The connection ends once its output has left (Connection: close,
    // HTTP/1.0, a refused request): the write side is shut, further input is
    // thrown away, and the connection goes when the peer closes or shortly
    // after.
    bool close_after_output = false;
    bool write_shut = false;
    // Ends a TLS connection whose handshake has not finished in time.
    timeout handshake_timer;
    // Where the framing of a chunked body stopped: the next chunk line, as an
    // offset after the skipped bytes, and the body bytes before it.
    int chunk_offset = 0;
    int64_t chunk_body = 0;

    http_connection() = default;
    http_connection(const http_connection&) = delete;
    http_connection& operator=(const http_connection&) = delete;
    ~http_connection();
};

// A system setting by name, its slot found once per name (the requests of a
// busy server read a few settings each).
str web_setting(const char* name);
int web_setting_number(const char* name, int fallback);

// The connections by number, in ascending order; erasing one destroys it.
extern std::map<int, http_connection> connection_table;
// The numbers of the connections in websocket mode: the pushes to browsers
// walk these, not every connection (CTI clients and pages may be many).
extern std::set<int> websocket_connections;

// Accepts one waiting connection of a web or LDAP listener: at most
// http_threads connections on the listener and a quarter of that from one
// source address over all web and LDAP listeners; above either the connection
// is accepted and closed at once. False when none was waiting.
bool create_http_connection(listen_port& l);
// The connection with that number; null when it is gone.
http_connection* find_connection(int number);

// The setting web_timeout in seconds (60 when below 1), and the keep-alive
// period of websockets: half of it, at least 1 s.
int web_timeout_seconds();
int websocket_ping_seconds();
void restart_idle_timer(http_connection& c);
void arm_idle_timer(http_connection& c, int seconds);
// The idle timer's callback; nothing when the number is gone.
void delete_connection(int number);
// Marks the connection to end after its output, and shuts its write side
// when nothing is waiting any more. Never deletes the connection.
void close_after_output(http_connection& c);
void finish_closing(http_connection& c);

// Queues the bytes (TLS-wrapped on a TLS connection) and flushes unless the
// connection is slowed down. Caller holds ctrl_run_mutex.
void send(http_connection& c, const str& bytes);
void flush_output(http_connection& c);
void close_download(http_connection& c);
// The next piece (at most 30,000 bytes) of a streamed file; empty at its end,
// which also closes it and releases answers held behind it.
str next_download_piece(http_connection& c);
// Sends what the socket takes of download_fd at once (sendfile on a plain
// connection, TLS records of pieces otherwise); at its end the file is
// closed and the answers held behind it leave.
void pump_download(http_connection& c);
// What the control main loop does for one polled connection.
bool wants_write_poll(const http_connection& c);
void serve_web_connection(http_connection& c, bool readable, bool writable);
