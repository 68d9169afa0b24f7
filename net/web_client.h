// The HTTP and HTTPS client of the control half: one queue per scheme and
// address, one request at a time per queue over a kept-alive connection.
#pragma once

#include <poll.h>

#include <cstddef>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "base/str.h"
#include "base/timer.h"
#include "net/tcp.h"

typedef std::list<std::pair<str, str>> http_header_list;

// tag, address, upload file, code, body, header lines.
typedef void (*web_response_callback)(const str& tag, const str& address, const str& upload_file,
                                      int code, const str& body, const http_header_list& headers);

struct web_request {
    str tag;
    str address;
    str path;
    str method;
    str body;
    str headers;
    str upload_file;
    web_response_callback response_callback = nullptr;
    bool https = false;
    int domain = 0;
    int connect_timeout = 15000;
    int read_timeout = 15000;
    // The longest the request may take as a whole (name, connection, head
    // and body), in ms; the caller's choice, else both time-outs together.
    int deadline = 30000;
    bool verify = true;
};

// The TLS engine under https connections, filled in where it is linked.
struct web_tls_engine {
    void* (*open)(const str& server_name, bool verify, int domain, const str& log_prefix);
    str (*send)(void* tls,
                const str& plaintext);  // records to write; keeps data until the handshake is done
    str (*receive)(void* tls, const str& records);  // plaintext
    str (*peer_name)(void* tls);  // verified certificate name, empty while unknown
    void (*close)(void* tls);
};
extern const web_tls_engine* web_tls;

// Posts a DNSRequest to the server half (name, reference text, type).
typedef void (*dns_request_poster)(const str& name, const str& reference, const str& type);
extern dns_request_poster post_dns_request;

// One response taken off a stream of received bytes as they arrive. Once the
// head is complete it is a private copy, so the receive buffer is shared with
// nothing and grows in place while the body arrives.
struct http_response_reader {
    str head;
    str body;            // what a chunked body has decoded so far, then the body
    int code = 0;        // of the complete head
    int framing = 0;     // 0 head not complete, 1 Content-Length, 2 chunked, 3 until close
    int64_t length = 0;  // the Content-Length
    int scanned = 0;     // bytes of the buffer already searched for the head's end
};
enum class http_read { incomplete, complete, failed };

struct web_queue {
    str key;
    tcp_handle connection;
    std::list<web_request> requests;
    void* tls = nullptr;
    bool https = false;
    str connect_address;
    int port = 0;
    http_response_reader response;
    str buffer;
    timeout timer;
    time_ns deadline = 0;  // when the active request ends at the latest
    // Response bytes since the read time-out was last armed, and whether the
    // first of them has come.
    int64_t window_bytes = 0;
    bool reading = false;
    bool keep_alive = false;
    int state = 0;  // 0 idle, 1 resolving, 2 connecting, 3 request sent
    bool cert_checked = false;
    int interim = 0;     // interim answers to the active request
    int upload_fd = -1;  // the file of an upload still being sent
};

extern std::map<str, web_queue, str_less_fn> web_queues;
extern int max_web_requests;  // setting max_web_requests
// The slowest response the client waits for: once its first bytes have
// come, each read time-out must bring at least this many bytes per second
// of it, or the request ends with 408; bytes that trickle in do not keep it
// alive. A request still running at its deadline ends with 408 as well.
extern const int web_min_bytes_per_second;

// deadline_ms 0: the connect and read time-outs together.
void start_web_request(int domain, const str& tag, const str& scheme, const str& address,
                       const str& path, const str& method, const str& body, const str& headers,
                       web_response_callback callback, int connect_timeout = 15000,
                       int read_timeout = 15000, int deadline_ms = 0);
void start_web_upload(int domain, const str& tag, const str& scheme, const str& address,
                      const str& path, const str& method, const str& headers,
                      web_response_callback callback, const str& file);
void get_url(int domain, const str& tag, const str& url, web_response_callback callback,
             int deadline_ms = 0);
void start_get_request(int domain, const str& tag, const str& scheme, const str& address,
                       const str& path, web_response_callback callback, int deadline_ms = 0);
void split_url(const str& url, str& scheme, str& address, str& path);
// The address without user-info, password and query, for log lines.
str url_for_log(const str& url);
str get_http_header(const str& name, const http_header_list& headers);
str web_requests_size();

void web_on_dns_response(web_queue& q, const str& type, const str& name, const str& result);
void web_send_request(web_queue& q, bool set_up);
void web_on_data(web_queue& q, const str& bytes);
void web_on_disconnect(web_queue& q);
void web_on_timeout(const str& key);
void web_close_if_idle(const str& key);

// Takes what it can of one response off the front of buffer; closed: the
// peer has closed, nothing more will come. complete: head, code and body hold
// the response (an interim answer, 204 and 304 end at their head) and buffer
// what follows it. failed: not an HTTP status line, a head past 256 KiB, a
// Content-Length that is no plain number, a chunk size that is not hex or is
// too large, a chunk not followed by CR LF, a body past 64 MiB, or a response
// cut short by the close. The reader starts afresh after reset_http_reader.
http_read read_http_response(http_response_reader& r, str& buffer, bool closed);
void reset_http_reader(http_response_reader& r);
str build_http_request(const web_request& r);

// The control main loop's duties: prepare appends one entry per connection
// to poll (and drops what has finished); handle serves the entries of the
// same pass, in any part of the list, by their descriptors and events.
void web_client_prepare(std::vector<pollfd>& entries);
void web_client_handle(const pollfd* entries, size_t count);
