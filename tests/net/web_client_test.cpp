// HTTP client texts: URLs, request heads, reading responses by length,
// chunking and close, header lookup.
#include "net/web_client.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
