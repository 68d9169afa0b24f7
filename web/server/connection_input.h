// Input of web-port connections: TLS removal, size guards, detection of
// HTTP and CSTA from the first bytes, HTTP request framing by the empty line
// and Content-Length, CSTA frames, and the hand-over to the consumers.
#pragma once

#include "base/str.h"

struct http_connection;

// The longest request head accepted; a longer one gets 431.
const int max_head_length = 65536;
// The largest body a request without a session may carry; more gets 413.
const int max_body_without_session = 1048576;

enum http_frame_result {
    frame_incomplete,
    frame_complete,
    frame_head_too_large,
    frame_bad_length,  // a Content-Length that is not plain digits, or too large
};

// The first request at the front of a buffer: leading blanks, tabs, line ends
// and zero bytes skipped; the head ends at CR LF CR LF, CR CR or LF LF; the
// body is Content-Length (or "l") bytes. consumed counts the skipped bytes
// too; head_length is set once the head is complete.
http_frame_result frame_http_request(const str& buffer, str& request, int& consumed,
                                     int& head_length);
// The Content-Length of a head; -1 when it is not plain digits or too large.
int64_t request_body_length(const str& head);

// The input handler; caller holds ctrl_run_mutex. May delete the connection
// (after a protocol error): callers touch it no more afterwards.
void on_input(http_connection& c, const str& bytes);

// A CSTAErrorCode frame with the invoke id of the header.
str csta_error_frame(const str& header, const str& operation);
