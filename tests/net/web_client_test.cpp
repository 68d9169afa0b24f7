// HTTP client texts: URLs, request heads, reading responses by length,
// chunking and close, header lookup; the certificate name check of https.
#include "net/web_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "base/timer.h"

namespace {

std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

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
        EXPECT_EQ(text(scheme), c.scheme) << c.url;
        EXPECT_EQ(text(address), c.address) << c.url;
        EXPECT_EQ(text(path), c.path) << c.url;
    }
}

TEST(WebClient, RequestText) {
    web_request r;
    r.method = str("POST");
    r.path = str("/cdr");
    r.address = str("host:80");
    r.headers = str("Content-Type: text/plain\r\n");
    EXPECT_EQ(
        text(build_http_request(r)),
        "POST /cdr HTTP/1.1\r\nHost: host\r\nContent-Length: 0\r\nContent-Type: text/plain\r\n"
        "Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n");
    r.address = str("host:8080");
    r.body = str("abc");
    std::string t = text(build_http_request(r));
    EXPECT_NE(t.find("Host: host:8080\r\nContent-Length: 3\r\n"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 3), "abc");
    // An IPv6 host keeps its brackets, with or without the port.
    r.address = str("[2001:db8::1]:80");
    EXPECT_NE(text(build_http_request(r)).find("Host: [2001:db8::1]\r\n"), std::string::npos);
    r.address = str("[2001:db8::1]:8080");
    EXPECT_NE(text(build_http_request(r)).find("Host: [2001:db8::1]:8080\r\n"), std::string::npos);
}

TEST(WebClient, ReadingResponses) {
    struct {
        const char* buffer;
        bool closed;
        bool complete;
        bool error;
        const char* body;
        const char* rest;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcNEXT", false, true, false, "abc", "NEXT"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", false, false, false, "", ""},
        {"HTTP/1.1 200 OK\r\nl: 2\r\n\r\nab", false, true, false, "ab", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nab", false, false, true, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nab", false, false, true, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", false, false, true, "", ""},
        // A length past 32 bits does not wrap around to a small one.
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967298\r\n\r\nab", false, false, true, "", ""},
        {"HTTP/1.0 200 OK\r\n\r\nuntil close", false, false, false, "", ""},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", false, true, false, "",
         "HTTP/1.1 204 No Content\r\n\r\n"},
        {"HTTP/1.0 200 OK\r\n\r\nuntil close", true, true, false, "until close", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n",
         false, true, false, "Wikipedia", "\r\n"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nWiki\r\n5\r\nped", false, false,
         false, "", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWikiXX", false, false, false,
         "", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\nzz\r\n", false, true,
         false, "Wiki", ""},
    };
    for (auto& c : cases) {
        str buffer(c.buffer), head, body;
        bool error;
        bool complete = read_http_message(buffer, c.closed, head, body, error);
        EXPECT_EQ(complete, c.complete) << c.buffer;
        EXPECT_EQ(error, c.error) << c.buffer;
        if (complete) {
            EXPECT_EQ(text(body), c.body) << c.buffer;
            EXPECT_EQ(text(buffer), c.rest) << c.buffer;
        }
    }
    // A head past 256 KiB is refused, ended or not, open or closed.
    for (bool ended : {false, true})
        for (bool closed : {false, true}) {
            std::string long_head = "HTTP/1.1 200 OK\r\n";
            while (long_head.size() < 300000)
                long_head += "X: y\r\n";
            if (ended) long_head += "\r\n";
            str buffer(long_head.c_str()), head, body;
            bool error;
            EXPECT_FALSE(read_http_message(buffer, closed, head, body, error));
            EXPECT_TRUE(error);
            EXPECT_TRUE(str_is_empty(head));
        }
    // A chunked body arriving in pieces is decoded on from where the last
    // piece ended; the chunks taken so far stay in the body.
    {
        str buffer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\nped");
        str head, body;
        bool error;
        int resume = 0;
        EXPECT_FALSE(read_http_message(buffer, false, head, body, error, &resume));
        EXPECT_EQ(text(body), "Wiki");
        EXPECT_GT(resume, 0);
        str_append(buffer, str("ia\r\n0\r\n\r\n"));
        EXPECT_TRUE(read_http_message(buffer, false, head, body, error, &resume));
        EXPECT_EQ(text(body), "Wikipedia");
        EXPECT_EQ(resume, 0);
    }
    http_header_list headers = {{str("Content-Type"), str("text/xml")},
                                {str("content-type"), str("second")}};
    EXPECT_EQ(text(get_http_header(str("CONTENT-TYPE"), headers)), "text/xml");
    EXPECT_EQ(text(get_http_header(str("Location"), headers)), "");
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

int last_code = 0;
void on_response(const str&, const str&, const str&, int code, const str&,
                 const http_header_list&) {
    last_code = code;
}

// Runs the client's part of the control main loop until the condition
// holds; false when it did not within twenty seconds.
template <class F>
bool run_client_until(F condition) {
    time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
    while (!condition()) {
        if (time_ns_now() >= deadline) return false;
        std::vector<pollfd> entries;
        web_client_prepare(entries);
        if (poll(entries.data(), nfds_t(entries.size()), 10) > 0)
            web_client_handle(entries.data(), entries.size());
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
        got += text(piece);
        if (closed) break;
    }
    EXPECT_EQ(got.find("Authorization"), std::string::npos) << got;
    web_tls = nullptr;
}

}  // namespace
