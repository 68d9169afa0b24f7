// HTTP client texts: URLs, request heads, reading responses by length,
// chunking and close, header lookup; the certificate name check of https.
#include "net/web_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/timer.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/net/waiting_web_queue.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace net_web_client {

TEST(WebClient, SplitUrl) {
    struct {
        const char* url;
        const char* scheme;
        const char* address;
        const char* path;
    } cases[] = {
        {"http://host/x?y=1", "http", "host:80", "/x?y=1"},
        {"https://host", "https", "host:443", "/"},
        {"https://[2001:db8::1]/", "https", "[2001:db8::1]", "/"},
        {"http://host:8080/a/b", "http", "host:8080", "/a/b"},
        {"HTTP://host/", "", "", ""},
        {"ftp://host/", "", "", ""},
    };
    for (auto& c : cases) {
        str scheme, address, path;
        split_url(str(c.url), scheme, address, path);
        EXPECT_EQ(text_of(scheme), c.scheme) << c.url;
        EXPECT_EQ(text_of(address), c.address) << c.url;
        EXPECT_EQ(text_of(path), c.path) << c.url;
    }
}

// A URL the client cannot take is logged without its user-info and query.
TEST(WebClient, UnusableUrlIsLoggedMasked) {
    logging_active = true;
    set_log_level(LOG_WEBCLIENT, str("5"));
    set_log_max_entries(-1);
    restart_log_capture();
    get_url(0, str("t"), str("ftp://user:secret@gw.invalid/send?key=hidden"), nullptr);
    std::vector<std::string> lines = captured_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "HTTP client: Cannot resolve URL ftp://gw.invalid/send");
    restart_log_capture();
    set_log_max_entries(0);
    set_log_level(LOG_WEBCLIENT, str("0"));
}

TEST(WebClient, RequestText) {
    web_request r;
    r.method = str("POST");
    r.path = str("/cdr");
    r.address = str("host:80");
    r.headers = str("Content-Type: text/plain\r\n");
    EXPECT_EQ(
        text_of(build_http_request(r)),
        "POST /cdr HTTP/1.1\r\nHost: host\r\nContent-Length: 0\r\nContent-Type: text/plain\r\n"
        "Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n");
    r.address = str("host:8080");
    r.body = str("abc");
    std::string t = text_of(build_http_request(r));
    EXPECT_NE(t.find("Host: host:8080\r\nContent-Length: 3\r\n"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 3), "abc");
    // An IPv6 host keeps its brackets, with or without the port.
    r.address = str("[2001:db8::1]:80");
    EXPECT_NE(text_of(build_http_request(r)).find("Host: [2001:db8::1]\r\n"), std::string::npos);
    r.address = str("[2001:db8::1]:8080");
    EXPECT_NE(text_of(build_http_request(r)).find("Host: [2001:db8::1]:8080\r\n"), std::string::npos);
}

// What the reader makes of a stream: the result, the code, the body and the
// bytes left behind a complete response.
struct reading {
    http_read result;
    int code;
    std::string body;
    std::string rest;
};

// The stream at once, or one byte at a time until the reader stops waiting;
// then, still waiting, once more with the closed flag.
reading read_stream(const std::string& stream, bool closed, bool bytewise) {
    http_response_reader r;
    str buffer;
    http_read result = http_read::incomplete;
    size_t fed = bytewise ? 0 : stream.size();
    str_append(buffer, str(stream.data(), int(fed)));
    if (!bytewise) result = read_http_response(r, buffer, false);
    while (bytewise && fed < stream.size() && result == http_read::incomplete) {
        str_append(buffer, str(stream.data() + fed, 1));
        fed++;
        result = read_http_response(r, buffer, false);
    }
    str_append(buffer, str(stream.data() + fed, int(stream.size() - fed)));
    if (result == http_read::incomplete && closed) result = read_http_response(r, buffer, true);
    return {result, r.code, text_of(r.body), text_of(buffer)};
}

TEST(WebClient, ReadingResponses) {
    const http_read complete = http_read::complete, incomplete = http_read::incomplete,
                    failed = http_read::failed;
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct {
        std::string stream;
        bool closed;
        http_read result;
        int code;
        const char* body;
        const char* rest;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcNEXT", false, complete, 200, "abc",
         "NEXT"},
        {"HTTP/1.1 200 OK\r\nl: 2\r\n\r\nab", false, complete, 200, "ab", ""},
        {"\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", false, complete, 204, "", ""},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", false, complete, 100, "",
         "HTTP/1.1 204 No Content\r\n\r\n"},
        {"HTTP/1.0 200 OK\r\n\r\nuntil close", false, incomplete, 200, "", ""},
        {"HTTP/1.0 200 OK\r\n\r\nuntil close", true, complete, 200, "until close", ""},
        {chunked + "4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n", false, complete, 200, "Wikipedia",
         "\r\n"},
        {chunked + "0000000004\r\nWiki\r\n0\r\n", false, complete, 200, "Wiki", ""},
        {chunked + "4\r\nWiki\r\n5\r\nped", false, incomplete, 200, "", ""},
        // Cut short by the close: in the head, in a body of known length,
        // inside a chunk, between chunks.
        {"HTTP/1.1 200 OK\r\nContent-Le", false, incomplete, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Le", true, failed, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", false, incomplete, 200, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", true, failed, 200, "", ""},
        {chunked + "4\r\nWiki\r\n5\r\nped", true, failed, 200, "", ""},
        {chunked + "4\r\nWiki\r\n", true, failed, 200, "", ""},
        {"", true, failed, 0, "", ""},
        {"\r\n", true, failed, 0, "", ""},
        // Lengths and chunk sizes that are no number, negative, too large or
        // wrapping, and chunk data not followed by CR LF.
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nab", false, failed, 200, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nab", false, failed, 200, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", false, failed, 200, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967298\r\n\r\nab", false, failed, 200, "", ""},
        {chunked + "4\r\nWiki\r\nzz\r\n", false, failed, 200, "", ""},
        {chunked + "-5\r\nWiki\r\n", false, failed, 200, "", ""},
        {chunked + "\r\nWiki\r\n", false, failed, 200, "", ""},
        {chunked + "1ffffffffffffffff\r\nWiki\r\n", false, failed, 200, "", ""},
        {chunked + "100000001\r\nWiki\r\n", false, failed, 200, "", ""},
        {chunked + "80000000\r\nWiki\r\n", false, failed, 200, "", ""},
        {chunked + "4\r\nWikiXX", false, failed, 200, "", ""},
        // Replies that are no HTTP at all.
        {"SSH-2.0-OpenSSH_9.2\r\n", true, failed, 0, "", ""},
        {"hello\r\n\r\n", false, failed, 0, "", ""},
        {"HTTP/1.1 abc\r\n\r\n", false, failed, 0, "", ""},
        {"HTTP/1.1 42 Low\r\n\r\n", false, failed, 0, "", ""},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, failed, 0, "", ""},
        {"HTTP/ 200 OK\r\n\r\n", false, failed, 0, "", ""},
    };
    for (auto& c : cases)
        for (bool bytewise : {false, true}) {
            reading got = read_stream(c.stream, c.closed, bytewise);
            std::string what = c.stream + (bytewise ? " (bytewise)" : "");
            EXPECT_EQ(got.result, c.result) << what;
            if (c.result != complete) continue;
            EXPECT_EQ(got.code, c.code) << what;
            EXPECT_EQ(got.body, c.body) << what;
            EXPECT_EQ(got.rest, c.rest) << what;
        }
    // A head past 256 KiB is refused, ended or not, open or closed.
    for (bool ended : {false, true})
        for (bool closed : {false, true}) {
            std::string long_head = "HTTP/1.1 200 OK\r\n";
            while (long_head.size() < 300000)
                long_head += "X: y\r\n";
            if (ended) long_head += "\r\n";
            EXPECT_EQ(read_stream(long_head, closed, false).result, failed);
        }
    http_header_list headers = {{str("Content-Type"), str("text/xml")},
                                {str("content-type"), str("second")}};
    EXPECT_EQ(text_of(get_http_header(str("CONTENT-TYPE"), headers)), "text/xml");
    EXPECT_EQ(text_of(get_http_header(str("Location"), headers)), "");
}

int last_code = 0;
std::string last_body;
void on_response(const str&, const str&, const str&, int code, const str& body,
                 const http_header_list&) {
    last_code = code;
    last_body = text_of(body);
}

// A large body arriving in 32 KiB pieces is not copied again with every
// piece: the received bytes move to a new buffer only when it grows past its
// room (a few dozen times for 16 MiB), never once per piece.
TEST(WebClient, LargeBodyIsTakenInLinearTime) {
    const int size = 16 * 1024 * 1024, piece = 32768;
    for (bool is_chunked : {false, true}) {
        web_queue& q = waiting_web_queue("large.test", on_response);
        str key = q.key;
        last_code = 0;
        std::string head =
            is_chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                       : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        web_on_data(q, str(head.data(), int(head.size())));
        std::string block(size_t(piece), 'b');
        if (is_chunked) block = "8000\r\n" + std::string(size_t(piece), 'b') + "\r\n";
        int moves = 0;
        const void* where = nullptr;
        for (int sent = 0; sent < size && last_code == 0; sent += piece) {
            web_on_data(q, str(block.data(), int(block.size())));
            // The growing copy: the buffer while the length is awaited, the
            // decoded body while chunks arrive.
            const str& growing = is_chunked ? q.response.body : q.buffer;
            if (last_code == 0 && growing.buffer != where) {
                moves++;
                where = growing.buffer;
            }
        }
        if (is_chunked) web_on_data(q, str("0\r\n\r\n"));
        EXPECT_EQ(last_code, 200) << is_chunked;
        EXPECT_EQ(last_body.size(), size_t(size)) << is_chunked;
        EXPECT_LT(moves, 64) << is_chunked;
        web_queues.erase(key);
    }
}

// A stand-in TLS engine: it holds the request until the server's first
// bytes, which complete the handshake with a certificate for another name.
struct fake_tls {
    bool done = false;
    str held;
};
void* fake_open(const str&, bool, int, const str&) {
    return new fake_tls;
}
str fake_send(void* tls, const str& plaintext) {
    fake_tls& t = *static_cast<fake_tls*>(tls);
    str_append(t.held, plaintext);
    if (!t.done) return str_empty;
    str out = t.held;
    str_clear(t.held);
    return out;
}
str fake_receive(void* tls, const str&) {
    static_cast<fake_tls*>(tls)->done = true;
    return str_empty;
}
str fake_peer_name(void* tls) {
    return static_cast<fake_tls*>(tls)->done ? str("evil.test") : str_empty;
}
void fake_close(void* tls) {
    delete static_cast<fake_tls*>(tls);
}
const web_tls_engine fake_engine = {fake_open, fake_send, fake_receive, fake_peer_name, fake_close};

// Runs the client's part of the control main loop until the condition
// holds; false when it did not within twenty seconds.
template <class F>
bool run_client_until(F condition) {
    time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
    while (!condition()) {
        if (time_ns_now() >= deadline) return false;
        run_web_client_pass(10);
    }
    return true;
}

TEST(WebClient, CertificateNameIsCheckedBeforeTheRequestLeaves) {
    web_tls = &fake_engine;
    last_code = 0;
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1"))));
    str address(("127.0.0.1:" + std::to_string(tcp_listener_port(l))).c_str());
    start_web_request(0, str("crm"), str("https"), address, str("/contacts"), str("GET"), str_empty,
                      str("Authorization: Basic c2VjcmV0\r\n"), on_response);
    pollfd incoming{tcp_listener_socket(l), POLLIN, 0};
    ASSERT_TRUE(run_client_until([&] { return poll(&incoming, 1, 0) == 1; }));
    tcp_handle server;
    tcp_accept(server, l);
    ASSERT_TRUE(tcp_is_open(server));
    ASSERT_TRUE(tcp_send(server, str("server hello")));
    EXPECT_TRUE(run_client_until([] { return last_code != 0; }));
    EXPECT_EQ(last_code, 503);
    std::string got;
    pollfd p{tcp_descriptor(server), POLLIN, 0};
    while (poll(&p, 1, 100) == 1) {
        bool closed;
        str piece = tcp_receive(server, closed);
        got += text_of(piece);
        if (closed) break;
    }
    EXPECT_EQ(got.find("Authorization"), std::string::npos) << got;
    web_tls = nullptr;
}

}  // namespace net_web_client
}  // namespace
