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
    bool verify = true;
    int resends = 0;  // times sent again after an answer below 200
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

struct web_queue {
    str key;
    tcp_handle connection;
    std::list<web_request> requests;
    void* tls = nullptr;
    bool https = false;
    str connect_address;
    int port = 0;
    str head;
    str body;
    str buffer;
    timeout timer;
    bool keep_alive = false;
    int state = 0;  // 0 idle, 1 resolving, 2 connecting, 3 request sent
    bool cert_checked = false;
    int interim = 0;       // interim answers to the active request
    int upload_fd = -1;    // the file of an upload still being sent
    int chunk_resume = 0;  // where decoding of a chunked body goes on in buffer
};

extern std::map<str, web_queue, str_less_fn> web_queues;
extern int max_web_requests;  // setting max_web_requests

void start_web_request(int domain, const str& tag, const str& scheme, const str& address,
                       const str& path, const str& method, const str& body, const str& headers,
                       web_response_callback callback, int connect_timeout = 15000,
                       int read_timeout = 15000);
void start_web_upload(int domain, const str& tag, const str& scheme, const str& address,
                      const str& path, const str& method, const str& headers,
                      web_response_callback callback, const str& file);
void get_url(int domain, const str& tag, const str& url, web_response_callback callback);
void start_get_request(int domain, const str& tag, const str& scheme, const str& address,
                       const str& path, web_response_callback callback);
void split_url(const str& url, str& scheme, str& address, str& path);
str get_http_header(const str& name, const http_header_list& headers);
str web_requests_size();

void web_on_dns_response(web_queue& q, const str& type, const str& name, const str& result);
void web_send_request(web_queue& q, bool set_up);
void web_on_data(web_queue& q, const str& bytes);
void web_on_disconnect(web_queue& q);
void web_on_timeout(const str& key);
void web_close_if_idle(const str& key);

// One complete message off the buffer; error: a Content-Length that is
// negative or no number, or a head past 256 KiB (head is then empty). With resume, a chunked body
// is decoded on from where the last call on the same, since grown buffer stopped (body then holds
// the chunks taken so far); 0 starts from the head.
bool read_http_message(str& buffer, bool closed, str& head, str& body, bool& error,
                       int* resume = nullptr);
str build_http_request(const web_request& r);

// The control main loop's duties: prepare appends one entry per connection
// to poll (and drops what has finished); handle serves the entries of the
// same pass, in any part of the list, by their descriptors and events.
void web_client_prepare(std::vector<pollfd>& entries);
void web_client_handle(const pollfd* entries, size_t count);
