// Input of web connections: request framing, pipelining, split requests and
// the size limit of what is buffered.
#include "web/server/connection_input.h"

#include "support/hex.h"
#include "web/web_fixture.h"

namespace {
namespace web_server_connection_input {

using namespace web_test;

// Each row gives the input buffer and what is to be cut from its front. The consumed count
// includes skipped line ends before the request: in the first row 2 bytes of "\r\n" and 18 of the
// request make 20, and the X stays behind. Chunk sizes are hexadecimal, and a size of twelve
// digits is malformed even though its value is 1.
TEST(http_framing, requests_cut_from_the_front) {
    struct {
        const char* buffer;
        // The request text and the count have a meaning for frame_complete only; the other rows
        // fill them with an empty string and 0, which the loop does not compare.
        http_frame_result result;
        const char* request;
        int consumed;
    } cases[] = {
        {"\r\nGET / HTTP/1.1\r\n\r\nX", frame_complete, "GET / HTTP/1.1\r\n\r\n", 20},
        {"GET / HTTP/1.1\n\nrest", frame_complete, "GET / HTTP/1.1\n\n", 16},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcd", frame_complete,
         "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 41},
        {"POST / HTTP/1.1\r\nl: 3\r\n\r\nab", frame_incomplete, "", 0},
        {"GET / HTTP/1.1\r\nHost: x", frame_incomplete, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", frame_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", frame_body_too_large, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabcX", frame_complete,
         "POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc", 44},
        {"POST / HTTP/1.1\r\nContent-Length: 3, 4\r\n\r\nabcd", frame_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nl: 4\r\n\r\nabcd", frame_bad_length, "", 0},
        // A chunked body is framed by its chunks, the window as sent.
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n0\r\n\r\nG",
         frame_complete,
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n0\r\n\r\n", 64},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nT: 1\r\n",
         frame_incomplete, "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n", frame_bad_length,
         "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", frame_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n000000000001\r\n", frame_bad_length,
         "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffff\r\n",
         frame_body_too_large, "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n", frame_body_too_large,
         "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
         frame_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", frame_bad_length, "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", frame_unsupported_coding,
         "", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
         frame_bad_length, "", 0},
        // Header lines without a colon, with a blank before it, or folded.
        {"GET / HTTP/1.1\r\nHost x\r\n\r\n", frame_bad_head, "", 0},
        {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", frame_bad_head, "", 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", frame_bad_head, "", 0},
    };
    for (auto& c : cases) {
        str request;
        int consumed = 0, head = 0;
        EXPECT_EQ(frame_http_request(str(c.buffer), request, consumed, head), c.result) << c.buffer;
        if (c.result != frame_complete) continue;
        EXPECT_EQ(text_of(request), c.request) << c.buffer;
        EXPECT_EQ(consumed, c.consumed) << c.buffer;
    }
    // Chunked bodies decode to their data; the framing resumes where it
    // stopped when the rest arrives.
    std::string chunked =
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n";
    // Carries the position inside the chunked body from one call to the next. It belongs to one
    // request, so the buffer handed in again must still begin with the same bytes.
    chunk_progress progress;
    str request;
    int consumed, head;
    // The head is 47 bytes long, "4\r\nWiki\r\n" ends at 56 and "5\r\n" at 59, so the cut at 60
    // leaves one byte of the second chunk.
    EXPECT_EQ(frame_http_request(str(chunked.substr(0, 60).c_str()), request, consumed, head,
                                 &progress),
              frame_incomplete);
    // Only the finished first chunk is counted; the single byte of the second is not.
    EXPECT_EQ(progress.body, 4);
    EXPECT_EQ(frame_http_request(str(chunked.c_str()), request, consumed, head, &progress),
              frame_complete);
    // Needs the head value that the framing call just above set, so no other framing may come
    // between them. The header lines stay as sent, and only the chunks are replaced by their 4 + 5
    // bytes of data.
    EXPECT_EQ(text_of(decode_chunked_request(request, head)),
              "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nWikipedia");
    // The X value alone is as long as a whole head may be, so the head is over the limit before
    // any empty line appears. It must be refused and not reported as incomplete, or the server
    // would go on buffering.
    std::string long_head = "GET / HTTP/1.1\r\nX: " + std::string(max_head_length, 'a');
    EXPECT_EQ(frame_http_request(str(long_head.c_str()), request, consumed, head),
              frame_head_too_large);
}

class connection_input : public web_fixture {};

TEST_F(connection_input, pipelined_and_split_requests_in_order) {
    http_connection& c = connect_client();
    // Two whole requests and the first 8 bytes of a third in one piece of input.
    std::string two = "GET /robots.txt HTTP/1.1\r\n\r\nGET /favicon.ico HTTP/1.1\r\n\r\nGET /rob";
    std::string answer = ask(c, two);
    // "Disallow" marks the answer for robots.txt and the image type the one for the icon; their
    // positions show that the answers left in the order of the requests.
    size_t first = answer.find("Disallow");
    size_t second = answer.find("image/x-icon");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second);
    // The unfinished request has to stay in the buffer byte for byte, because the next input is
    // appended to it.
    EXPECT_EQ(text_of(c.receive_buffer), "GET /rob");
    EXPECT_NE(ask(c, "ots.txt HTTP/1.1\r\n\r\n").find("Disallow"), std::string::npos);
    EXPECT_TRUE(str_is_empty(c.receive_buffer));
    // A body in three pieces is one request.
    ask(c, "POST /robots.txt HTTP/1.0\r\nContent-Length: 6\r\n\r\nab");
    ask(c, "cd");
    EXPECT_NE(ask(c, "ef").find("Disallow"), std::string::npos);
    // An HTTP/1.0 request without keep-alive ends the connection after its answer.
    EXPECT_TRUE(c.close_requested);
}

TEST_F(connection_input, buffered_input_limited_by_max_tcp_length) {
    set("max_tcp_length", "100");
    http_connection& c = connect_client();
    // Only the head goes out first. It announces 2,000,000 bytes, more than is ever sent in this
    // test, so the request is never complete and any answer comes from a limit.
    std::string upload = "PUT /x HTTP/1.1\r\nContent-Length: 2000000\r\nCookie: session=s\r\n\r\n";
    // The cookie must name an existing session: without one a body of this size is refused as soon
    // as its length is read, and the buffer limit would not be reached.
    session_map[str("s")] = http_session();
    ask(c, upload);
    std::string piece(600000, 'x');
    // 600,000 bytes are buffered although the setting says 100, so a small setting does not lower
    // the limit to its own value; the second piece brings the total to 1,200,000 and is refused.
    EXPECT_EQ(ask(c, piece), "");
    EXPECT_EQ(status_of(ask(c, piece)), "HTTP/1.1 413 Request entity too large");
    EXPECT_EQ(ask(c, piece), "");
    set("max_tcp_length", "20000000");
    // A new connection, because the first one takes no more input after its 413.
    http_connection& d = connect_client();
    ask(d, upload);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(ask(d, piece), "");
    // Three pieces are 1,800,000 of the 2,000,000 bytes: nothing has been answered, and the status
    // shows that nothing was refused either.
    EXPECT_EQ(d.response_status, 200);
}

}  // namespace web_server_connection_input
}  // namespace
