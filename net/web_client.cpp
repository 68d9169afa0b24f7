// The HTTP and HTTPS client: queues per scheme and address, name resolution
// over the internal link, responses read with Content-Length, chunking or
// the close of the connection, and the callers' callbacks.
#include "net/web_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/encoding.h"
#include "base/framing.h"
#include "base/log.h"
#include "base/mutex.h"
#include "net/interfaces.h"
#include "net/loop_wake.h"
#include "net/run_locks.h"
#include "net/socket_options.h"

const web_tls_engine* web_tls = nullptr;
dns_request_poster post_dns_request = nullptr;
std::map<str, web_queue, str_less_fn> web_queues;
int max_web_requests = 500;
const int web_min_bytes_per_second = 1024;

namespace {

std::map<str, int, str_less_fn> web_request_counts;

// Bounds on what a server can make the client hold or repeat.
const int max_response_bytes = 64 * 1024 * 1024;
const int max_interim_answers = 20;
const int max_head_bytes = 256 * 1024;
const int max_chunk_line = 4096;
const int upload_block = 60000;
const long upload_queued_bytes = 4 * upload_block;

const str whitespace(" \t\r\n");

void web_log(int domain, int level, const str& text, const str& extra = str_empty) {
    if (log_enabled(LOG_WEBCLIENT, level)) log_add_message(LOG_WEBCLIENT, level, 0, text, extra);
    if (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, level, domain))
        log_add_message(LOG_WEBCLIENT, level, domain, text, extra);
}

int active_domain(const web_queue& q) {
    return q.requests.empty() ? 0 : q.requests.front().domain;
}

void close_upload(web_queue& q) {
    if (q.upload_fd >= 0) close(q.upload_fd);
    q.upload_fd = -1;
}

void release_connection(web_queue& q) {
    close_upload(q);
    tcp_release(q.connection);
    if (q.tls && web_tls) web_tls->close(q.tls);
    q.tls = nullptr;
}

// Arms the queue's timer for the time-out given, or for what is left of the
// request's overall deadline when that is shorter.
void arm_request_timer(web_queue& q, int timeout_ms) {
    time_ns delay = time_ns_from_ms(timeout_ms);
    time_ns left = q.deadline - time_ns_now();
    if (left < delay) delay = left > 0 ? left : 0;
    callback(q.timer, ctrl_scheduler, delay, callback_argument(web_on_timeout, q.key));
}

void web_start_next(web_queue& q);
void web_finish(web_queue& q, int code, const str& body, const http_header_list& headers);

void web_fail(web_queue& q, int code) {
    web_finish(q, code, str_empty, http_header_list());
}

void web_connect(web_queue& q) {
    web_log(active_domain(q), 7, str_format("%s: Connect to %s", q.key, q.connect_address));
    q.state = 2;
    adr_port to;
    adr_port_init(to, parse_ip_adr(q.connect_address), q.port);
    tcp_connect(q.connection, to, false, true);
    wake_control_loop();
}

void web_enqueue(web_queue& q, const web_request& r) {
    web_request_counts[r.address]++;
    if (!q.requests.empty())
        web_log(r.domain, 6,
                str_format("%d more requests pending to %s", int(q.requests.size()), r.address));
    if (int(q.requests.size()) < max_web_requests) {
        q.requests.push_back(r);
        if (q.state == 0) web_start_next(q);
        return;
    }
    web_log(r.domain, 2,
            str_format("Too many webclient requests, dropping %S%s/%s",
                       r.https ? "https://" : "http://", r.address, r.upload_file));
}

void web_start_next(web_queue& q) {
    if (q.state != 0 || q.requests.empty()) return;
    str_clear(q.buffer);
    reset_http_reader(q.response);
    q.keep_alive = false;
    q.interim = 0;
    q.window_bytes = 0;
    q.reading = false;
    const web_request& r = q.requests.front();
    q.deadline = time_ns_now() + time_ns_from_ms(r.deadline);
    arm_request_timer(q, r.connect_timeout);
    if (tcp_is_open(q.connection)) {
        web_send_request(q, false);
        return;
    }
    str host = get_host_part(r.address);
    q.port = str_to_int(get_port_part(r.address));
    q.https = r.https;
    if (q.port <= 0 || q.port > 65535) q.port = q.https ? 443 : 80;
    if (is_host_name(host)) {
        q.state = 1;
        if (!post_dns_request) {
            web_fail(q, 404);
            return;
        }
        post_dns_request(host, str("wc ") + q.key, str("a"));
        return;
    }
    q.connect_address = host;
    web_connect(q);
}

// The head for the log: the value of an Authorization line left out.
str head_for_log(const str& text) {
    str head = get_head(text);
    str out;
    for (int i = 0; str_line_start(head, i, false) < str_length(head); i++) {
        str line = str_line(head, i);
        // Both may carry a password (a device's Basic credentials travel in
        // a cookie too) or a session that stands for one.
        str name = str_trim(str_field(line, 0, ':'), whitespace);
        if (str_equals_nocase_cstr(name, "authorization"))
            line = str("Authorization: ...");
        else if (str_equals_nocase_cstr(name, "cookie"))
            line = str("Cookie: ...");
        str_append(out, line);
        str_append(out, str_crlf);
    }
    return out;
}

// An upload goes out of its file as the connection takes it: a few blocks
// are queued at a time, so a large file is never held whole.
void feed_upload(web_queue& q) {
    unsigned char block[upload_block];
    while (q.upload_fd >= 0 && tcp_pending_bytes(q.connection) < upload_queued_bytes) {
        ssize_t got = read(q.upload_fd, block, sizeof block);
        if (got <= 0) {
            close_upload(q);
            return;
        }
        str piece(block, int(got));
        if (q.https && q.tls && web_tls) piece = web_tls->send(q.tls, piece);
        if (!tcp_append(q.connection, piece)) close_upload(q);
    }
}

void send_upload_file(web_queue& q, const str& file) {
    close_upload(q);
    str path = file + str_nul;
    q.upload_fd = open(c_str(path), O_RDONLY | O_CLOEXEC);
    feed_upload(q);
}

void parse_http_headers(web_queue& q, const str& head, http_header_list& list) {
    for (int i = 0; str_line_start(head, i, false) < str_length(head); i++) {
        str line = str_line(head, i);
        if (i == 0) {
            q.keep_alive = str_equals_cstr(str_field(line, 0, ' '), "HTTP/1.1");
            continue;
        }
        if (str_is_empty(line)) continue;
        unsigned char first = str_char_at(line, 0);
        if ((first == ' ' || first == '\t') && !list.empty()) {
            str_append(list.back().second, line);
            continue;
        }
        int colon = str_find(line, str(":"));
        if (colon < 0) {
            list.push_back({str_trim(line, whitespace), str_empty});
            continue;
        }
        int value = colon;
        while (value < str_length(line) && str_char_at(line, value) == ':')
            value++;
        list.push_back({str_trim(str_left(line, colon), whitespace),
                        str_trim(str_from(line, value), whitespace)});
    }
}

bool is_filler(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The end of a head: behind the first CR LF CR LF, CR CR or LF LF that begins
// at or behind from and within n bytes; 0 while there is none.
int find_head_end(const char* p, int n, int from) {
    for (int i = from; i + 1 < n; i++) {
        if (i + 3 < n && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return i + 4;
        if ((p[i] == '\r' && p[i + 1] == '\r') || (p[i] == '\n' && p[i + 1] == '\n')) return i + 2;
    }
    return 0;
}

// The code of a status line "HTTP/<version> <three digits>"; 0 for anything
// else, which is no HTTP answer.
int status_code(const str& head) {
    const char* p = str_data(head);
    int n = str_length(head);
    if (n < 5 || memcmp(p, "HTTP/", 5) != 0) return 0;
    int i = 5;
    if (i >= n || !is_digit((unsigned char)p[i])) return 0;
    while (i < n && (is_digit((unsigned char)p[i]) || p[i] == '.'))
        i++;
    int blanks = i;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    if (i == blanks || i + 3 > n) return 0;
    int code = 0;
    for (int k = 0; k < 3; k++) {
        if (!is_digit((unsigned char)p[i + k])) return 0;
        code = code * 10 + (p[i + k] - '0');
    }
    if (i + 3 < n && !is_filler((unsigned char)p[i + 3])) return 0;
    return code >= 100 ? code : 0;
}

// A chunk size: hex digits (leading zeros allowed) up to the response limit;
// -1 for anything else (empty, a sign, other characters, too large).
int64_t chunk_size(const str& field) {
    if (str_is_empty(field)) return -1;
    int64_t n = 0;
    for (int i = 0; i < str_length(field); i++) {
        unsigned char c = str_char_at(field, i);
        int digit = is_digit(c)            ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return -1;
        n = n * 16 + digit;
        if (n > max_response_bytes) return -1;
    }
    return n;
}

void web_finish(web_queue& q, int code, const str& body, const http_header_list& headers) {
    if (q.requests.empty()) return;
    web_request active = q.requests.front();
    q.requests.pop_front();
    bool close_connection = false;
    for (auto& [name, value] : headers)
        if (str_equals_nocase_cstr(name, "connection") &&
            str_equals_nocase_cstr(str_trim(str_field(value, 0, ';'), whitespace), "close"))
            close_connection = true;
    // A server that did not answer in HTTP/1.1 closes after its response.
    if (!q.keep_alive) close_connection = true;
    // An answer before the whole upload went out leaves the request body
    // unfinished on the connection.
    if (q.upload_fd >= 0) close_connection = true;
    close_upload(q);
    q.state = 0;
    if (!q.requests.empty()) {
        if (close_connection) release_connection(q);
        web_start_next(q);
    } else if (!close_connection && q.keep_alive) {
        callback(q.timer, ctrl_scheduler, time_ns_from_seconds(10),
                 callback_argument(web_close_if_idle, q.key));
    } else {
        clear(q.timer);
        release_connection(q);
    }
    web_log(active.domain, 7, str_format("%s: Return code %d", q.key, code));
    if (active.response_callback)
        active.response_callback(active.tag, active.address, active.upload_file, code, body,
                                 headers);
}

// A body length of plain decimal digits within the response limit; -1 else.
int64_t body_length(const str& s) {
    if (str_is_empty(s) || str_length(s) > 18) return -1;
    int64_t n = 0;
    for (int i = 0; i < str_length(s); i++) {
        unsigned char c = str_char_at(s, i);
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n <= max_response_bytes ? n : -1;
}

web_request new_request(int domain, const str& tag, const str& address, const str& path,
                        const str& method, const str& headers, web_response_callback callback) {
    web_request r;
    r.domain = domain;
    r.tag = tag;
    r.address = address;
    r.path = path;
    r.method = method;
    r.headers = headers;
    r.response_callback = callback;
    return r;
}

// Queues a request on the queue of its scheme and address, made when needed.
void queue_request(const str& scheme, const web_request& r) {
    if (str_is_empty(r.address)) {
        web_log(r.domain, 2, str("HTTP address is empty"));
        return;
    }
    str key = scheme + str(":") + r.address;
    web_queue& q = web_queues[key];
    q.key = key;
    web_enqueue(q, r);
    wake_control_loop();
}

}  // namespace

void reset_http_reader(http_response_reader& r) {
    r = http_response_reader();
}

http_read read_http_response(http_response_reader& r, str& buffer, bool closed) {
    if (r.framing == 0) {
        // Blank lines before a head are dropped as they come, so a stream of
        // them is never searched again.
        int start = 0;
        const char* p = str_data(buffer);
        int n = str_length(buffer);
        if (r.scanned == 0) {
            while (start < n && is_filler((unsigned char)p[start]))
                start++;
            if (start > 0) {
                buffer = str_from(buffer, start);
                p = str_data(buffer);
                n = str_length(buffer);
            }
            if (n == 0) return closed ? http_read::failed : http_read::incomplete;
        }
        // The search goes on where the last one stopped (three bytes back, for
        // an end split between arrivals) and never past the head limit.
        int limit = n < max_head_bytes + 4 ? n : max_head_bytes + 4;
        int end = find_head_end(p, limit, r.scanned > 3 ? r.scanned - 3 : 0);
        if (end == 0) {
            if (n > max_head_bytes || closed) return http_read::failed;
            r.scanned = n;
            return http_read::incomplete;
        }
        if (end > max_head_bytes) return http_read::failed;
        r.head = str(p, end);
        buffer = str_from(buffer, end);
        r.scanned = 0;
        r.code = status_code(r.head);
        if (r.code == 0) return http_read::failed;
        // Interim answers and 204 and 304 answers end at their head.
        if ((r.code >= 100 && r.code <= 199) || r.code == 204 || r.code == 304)
            return http_read::complete;
        str encoding = get_field_value(r.head, str("Transfer-Encoding"), ':', whitespace);
        str length = get_field_value_alt(r.head, str("Content-Length"), str("l"), ':', whitespace);
        if (str_equals_nocase_cstr(str_trim(str_field(encoding, 0, ';'), whitespace), "chunked")) {
            r.framing = 2;
        } else if (!str_is_empty(length)) {
            // Only plain decimal digits make a length.
            r.length = body_length(length);
            if (r.length < 0) return http_read::failed;
            r.framing = 1;
        } else {
            r.framing = 3;
        }
    }
    if (r.framing == 1) {
        if (str_length(buffer) < r.length)
            return closed ? http_read::failed : http_read::incomplete;
        r.body = str_left(buffer, int(r.length));
        buffer = str_from(buffer, int(r.length));
        return http_read::complete;
    }
    if (r.framing == 3) {
        if (!closed) return http_read::incomplete;
        r.body = buffer;
        str_clear(buffer);
        return http_read::complete;
    }
    // Chunked: each whole chunk moves into the body and leaves the buffer.
    for (;;) {
        int n = str_length(buffer);
        int line_end = str_find(str_left(buffer, max_chunk_line), str_crlf);
        if (line_end < 0) {
            if (n >= max_chunk_line) return http_read::failed;
            return closed ? http_read::failed : http_read::incomplete;
        }
        int64_t size =
            chunk_size(str_trim(str_field(str_left(buffer, line_end), 0, ';'), whitespace));
        if (size < 0) return http_read::failed;
        int64_t data = line_end + 2;
        if (size == 0) {
            buffer = str_from(buffer, int(data));
            return http_read::complete;
        }
        if (str_length(r.body) + size > max_response_bytes) return http_read::failed;
        if (data + size + 2 > n) return closed ? http_read::failed : http_read::incomplete;
        if (str_char_at(buffer, int(data + size)) != '\r' ||
            str_char_at(buffer, int(data + size + 1)) != '\n')
            return http_read::failed;
        str_append(r.body, str_substr(buffer, int(data), int(size)));
        buffer = str_from(buffer, int(data + size + 2));
    }
}

str build_http_request(const web_request& r) {
    str text = str_format("%s %s HTTP/1.1\r\n", r.method, r.path);
    // The port is left out when it is 80; an IPv6 host keeps its brackets.
    str host = r.address;
    if (str_equals_cstr(get_port_part(r.address), "80")) {
        host = get_host_part(r.address);
        if (str_contains_char(host, ':')) host = str("[") + host + str("]");
    }
    str_append(text, str_format("Host: %s\r\n", host));
    int length = str_length(r.body);
    if (length == 0 && !str_is_empty(r.upload_file)) {
        struct stat st;
        str path = r.upload_file + str_nul;
        length = stat(c_str(path), &st) == 0 ? int(st.st_size) : 0;
    }
    str_append(text, str_format("Content-Length: %d\r\n", length));
    str_append(text, r.headers);
    str_append(text,
               str("Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n"));
    str_append(text, r.body);
    return text;
}

void split_url(const str& url, str& scheme, str& address, str& path) {
    str_clear(scheme);
    str_clear(address);
    str_clear(path);
    str rest;
    if (str_equals_cstr(str_left(url, 7), "http://")) {
        scheme = str("http");
        rest = str_from(url, 7);
    } else if (str_equals_cstr(str_left(url, 8), "https://")) {
        scheme = str("https");
        rest = str_from(url, 8);
    } else {
        return;
    }
    int slash = str_find(rest, str("/"));
    if (slash > 0) {
        address = str_left(rest, slash);
        path = str_from(rest, slash);
    } else {
        address = rest;
    }
    if (!str_is_empty(address) && str_is_empty(str_field(address, 1, ':')))
        address = address + str(str_equals_cstr(scheme, "https") ? ":443" : ":80");
    if (str_is_empty(path)) path = str("/");
}

void start_web_request(int domain, const str& tag, const str& scheme, const str& address,
                       const str& path, const str& method, const str& body, const str& headers,
                       web_response_callback callback, int connect_timeout, int read_timeout,
                       int deadline_ms) {
    web_request r = new_request(domain, tag, address, path, method, headers, callback);
    r.body = body;
    r.https = str_equals_cstr(str_field(scheme, 0, ':'), "https");
    r.verify = !str_equals_cstr(str_field(scheme, 1, ':'), "nocert");
    r.connect_timeout = connect_timeout;
    r.read_timeout = read_timeout;
    int64_t both = int64_t(connect_timeout) + read_timeout;
    r.deadline = deadline_ms > 0 ? deadline_ms : int(both < INT32_MAX ? both : INT32_MAX);
    queue_request(scheme, r);
}

void start_web_upload(int domain, const str& tag, const str& scheme, const str& address,
                      const str& path, const str& method, const str& headers,
                      web_response_callback callback, const str& file) {
    web_request r = new_request(domain, tag, address, path, method, headers, callback);
    r.upload_file = file;
    r.https = str_equals_cstr(scheme, "https");
    queue_request(scheme, r);
}

str url_for_log(const str& url) {
    // Any scheme, so that a refused address shows what it was.
    int mark = str_find(url, str("://"));
    str scheme = mark < 0 ? str() : str_left(url, mark);
    str rest = mark < 0 ? url : str_from(url, mark + 3);
    int query = str_find(rest, str("?"));
    if (query >= 0) rest = str_left(rest, query);
    int slash = str_find(rest, str("/"));
    str address = slash < 0 ? rest : str_left(rest, slash);
    str path = slash < 0 ? str() : str_from(rest, slash);
    int at = str_find_last(address, str("@"));
    if (at >= 0) address = str_from(address, at + 1);
    if (mark < 0) return address + path;
    if (str_is_empty(path) && (scheme == "http" || scheme == "https")) path = str("/");
    return str_format("%s://%s%s", scheme, address, path);
}

void get_url(int domain, const str& tag, const str& url, web_response_callback callback,
             int deadline_ms) {
    str scheme, address, path;
    split_url(url, scheme, address, path);
    if (str_is_empty(address)) {
        web_log(domain, 4, str_format("HTTP client: Cannot resolve URL %s", url_for_log(url)));
        return;
    }
    start_get_request(domain, tag, scheme, address, path, callback, deadline_ms);
}

void start_get_request(int domain, const str& tag, const str& scheme, const str& address,
                       const str& path, web_response_callback callback, int deadline_ms) {
    start_web_request(domain, tag, scheme, address, path, str("GET"), str_empty,
                      str("Accept: */*\r\n"), callback, 15000, 15000, deadline_ms);
}

str get_http_header(const str& name, const http_header_list& headers) {
    for (auto& [n, v] : headers)
        if (str_equals_nocase(n, name)) return v;
    return str_empty;
}

str web_requests_size() {
    mutex_must_own(ctrl_run_mutex, "web_requests_size", 1);
    int total = 0;
    for (auto& [key, q] : web_queues)
        total += int(q.requests.size());
    str out = str_format("%d", total);
    for (auto& [address, count] : web_request_counts)
        str_append(out, str_format(" %s:%d", address, count));
    return out;
}

void web_on_dns_response(web_queue& q, const str& type, const str& name, const str& result) {
    if (q.requests.empty()) return;
    web_log(active_domain(q), 7,
            str_format("%s: DNS %s returned %s", q.key, str_upper(type), result));
    if (q.state != 1) return;
    bool is_a = str_equals_nocase_cstr(type, "a");
    bool is_aaaa = str_equals_nocase_cstr(type, "aaaa");
    if (str_is_empty(result)) {
        if (is_a && post_dns_request)
            post_dns_request(name, str("wc ") + q.key, str("aaaa"));
        else if (is_a || is_aaaa)
            web_fail(q, 404);
        return;
    }
    if (!is_a && !is_aaaa) return;
    q.connect_address = result;
    web_connect(q);
}

void web_send_request(web_queue& q, bool set_up) {
    if (q.requests.empty()) return;
    const web_request& r = q.requests.front();
    str text = build_http_request(r);
    if (log_enabled(LOG_WEBCLIENT, 9) ||
        (r.domain > 0 && log_enabled_domain(LOG_WEBCLIENT, 9, r.domain)))
        web_log(r.domain, 9, str_format("%s: Send request", q.key), head_for_log(text));
    q.state = 3;
    bool sent;
    if (q.https) {
        if (!web_tls) {
            web_log(r.domain, 2, str_format("%s: HTTPS is not available", q.key));
            release_connection(q);
            web_fail(q, 500);
            return;
        }
        if (set_up) {
            web_log(r.domain, 9, str("Initialize TLS connection"));
            q.cert_checked = false;
            if (q.tls) web_tls->close(q.tls);
            q.tls = web_tls->open(get_host_part(r.address), r.verify, r.domain,
                                  str_format("HTTP %s", q.connect_address));
        }
        sent = tcp_send(q.connection, web_tls->send(q.tls, text));
    } else {
        sent = tcp_send(q.connection, text);
    }
    if (!sent) {
        web_on_disconnect(q);
        return;
    }
    wake_control_loop();
    if (!str_is_empty(r.upload_file)) send_upload_file(q, r.upload_file);
}

void web_on_data(web_queue& q, const str& bytes) {
    if (q.requests.empty() || q.state != 3) return;
    const web_request& r = q.requests.front();
    // The read time-out starts with the first bytes and starts again only
    // once enough bytes came for the minimum rate.
    q.window_bytes += str_length(bytes);
    if (!q.reading ||
        q.window_bytes >= int64_t(web_min_bytes_per_second) * r.read_timeout / 1000) {
        q.reading = true;
        q.window_bytes = 0;
        arm_request_timer(q, r.read_timeout);
    }
    if (q.https && q.tls && web_tls) {
        str_append(q.buffer, web_tls->receive(q.tls, bytes));
        // The server's name is checked before anything more goes out: the
        // request (and its credentials) leaves only once the handshake is
        // done, and a certificate for another name must stop it.
        if (!q.cert_checked && r.verify) {
            str peer = str_lower(web_tls->peer_name(q.tls));
            if (!str_is_empty(peer)) {
                str host = get_host_part(r.address);
                bool match;
                if (str_equals_cstr(str_left(peer, 2), "*.")) {
                    str suffix = str_from(peer, 2);
                    str tail = str_trim_left_char(str_right(host, str_length(peer) - 1), '.');
                    match = str_equals_nocase(tail, suffix) &&
                            (str_length(host) == str_length(suffix) ||
                             str_char_at(host, str_length(host) - str_length(suffix) - 1) == '.');
                } else {
                    match = str_equals_nocase(peer, host);
                }
                if (!match) {
                    web_log(r.domain, 2, str_format("Certificate mismatch for %s", host));
                    release_connection(q);
                    web_fail(q, 503);
                    return;
                }
                q.cert_checked = true;
            }
        }
        str pending = web_tls->send(q.tls, str_empty);
        if (!str_is_empty(pending)) tcp_send(q.connection, pending);
    } else {
        str_append(q.buffer, bytes);
    }
    while (!str_is_empty(q.buffer) && q.state == 3) {
        if (str_length(q.buffer) > max_response_bytes) {
            release_connection(q);
            web_fail(q, 500);
            return;
        }
        http_read got = read_http_response(q.response, q.buffer, false);
        if (got == http_read::incomplete) return;
        if (got == http_read::failed) {
            web_log(active_domain(q), 3, str_format("%s: Invalid response head or length", q.key));
            release_connection(q);
            web_fail(q, 500);
            return;
        }
        web_log(active_domain(q), 9,
                str_format("Received %d bytes",
                           str_length(q.response.head) + str_length(q.response.body)),
                q.response.head);
        int code = q.response.code;
        if (code >= 100 && code <= 199) {
            // Interim answers are passed over; a server sending them without
            // end gets the request ended.
            if (++q.interim > max_interim_answers) {
                release_connection(q);
                web_fail(q, 500);
                return;
            }
            reset_http_reader(q.response);
            continue;
        }
        http_header_list headers;
        parse_http_headers(q, q.response.head, headers);
        if (str_equals_cstr(get_http_header(str("connection"), headers), "close")) {
            q.state = 0;
            web_close_if_idle(q.key);
        }
        str body = q.response.body;
        web_finish(q, code, body, headers);
        return;
    }
}

void web_on_disconnect(web_queue& q) {
    if (log_enabled(LOG_WEBCLIENT, 7))
        log_add_message(LOG_WEBCLIENT, 7, 0, str_format("%s: TCP disconnect", q.key), str_empty);
    clear(q.timer);
    release_connection(q);
    if (q.state == 0 || q.requests.empty()) return;
    // Only a response that the close completes counts: one cut inside its
    // head, its body or a chunk, or an interim answer with nothing behind it,
    // ends the request as an error, never as a short body.
    bool started = q.response.framing != 0 || !str_is_empty(q.buffer) || q.interim > 0;
    if (read_http_response(q.response, q.buffer, true) != http_read::complete ||
        q.response.code < 200) {
        if (started) web_log(active_domain(q), 3, str_format("%s: Response cut short", q.key));
        web_fail(q, 500);
        return;
    }
    http_header_list headers;
    parse_http_headers(q, q.response.head, headers);
    str body = q.response.body;
    web_finish(q, q.response.code, body, headers);
}

void web_on_timeout(const str& key) {
    auto it = web_queues.find(key);
    if (it == web_queues.end()) return;
    web_queue& q = it->second;
    if (q.state == 0 || q.requests.empty()) return;
    web_log(active_domain(q), 7, str_format("%s: Timeout", q.key));
    // A connection that timed out is not used for the next request.
    release_connection(q);
    web_fail(q, 408);
}

void web_close_if_idle(const str& key) {
    auto it = web_queues.find(key);
    if (it != web_queues.end() && it->second.state == 0) release_connection(it->second);
}

void web_client_prepare(std::vector<pollfd>& entries) {
    for (auto it = web_queues.begin(); it != web_queues.end();) {
        web_queue& q = it->second;
        int fd = tcp_descriptor(q.connection);
        if (is_usable_descriptor(fd)) {
            bool write = q.state == 2 || has_pending_output(q.connection) || q.upload_fd >= 0;
            entries.push_back(pollfd{fd, short(POLLIN | (write ? POLLOUT : 0)), 0});
        } else if (q.state == 0 && !timeout_is_armed(q.timer)) {
            web_log(0, 7, str_format("Closing connection %s", q.key));
            it = web_queues.erase(it);
            continue;
        }
        ++it;
    }
}

void web_client_handle(const pollfd* entries, size_t count) {
    std::map<int, const pollfd*> ready;
    for (size_t i = 0; i < count; i++)
        if (entries[i].revents != 0) ready[entries[i].fd] = &entries[i];
    if (ready.empty()) return;
    // Callbacks may add queues: walk a copy of the keys.
    std::vector<str> keys;
    for (auto& [key, q] : web_queues)
        keys.push_back(key);
    for (const str& key : keys) {
        auto it = web_queues.find(key);
        if (it == web_queues.end()) continue;
        web_queue& q = it->second;
        int fd = tcp_descriptor(q.connection);
        auto entry = ready.find(fd);
        if (!is_usable_descriptor(fd) || entry == ready.end()) continue;
        if (poll_entry_writable(*entry->second)) {
            if (q.state == 2) web_send_request(q, true);
            if (has_pending_output(q.connection) && !tcp_send(q.connection, str_empty))
                web_on_disconnect(q);
            feed_upload(q);
        }
        if (poll_entry_readable(*entry->second) && tcp_descriptor(q.connection) == fd) {
            bool closed;
            str data = tcp_receive(q.connection, closed);
            if (closed)
                web_on_disconnect(q);
            else if (!str_is_empty(data))
                web_on_data(q, data);
        }
    }
}
