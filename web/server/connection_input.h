// Input of web-port connections: TLS removal, size guards, detection of
// HTTP and CSTA from the first bytes, HTTP request framing by the empty line
// and Content-Length, CSTA frames, and the hand-over to the consumers.
#pragma once

#include <utility>
#include <vector>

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
    // A Content-Length that is not plain digits or too large, two that
    // differ, one beside Transfer-Encoding, or a malformed chunk.
    frame_bad_length,
    frame_bad_head,            // a header line without a colon, or folded
    frame_unsupported_coding,  // a transfer coding other than chunked alone
    frame_body_too_large,      // a body longer than default_max_message_length
};

// Where the framing of a chunked body stopped, so that more bytes resume it
// there: the next chunk line (offset after the skipped bytes; 0 before the
// body) and the body bytes before it.
struct chunk_progress {
    int offset = 0;
    int64_t body = 0;
    bool chunked = false;  // set by the framing: the head's body is chunked
};

// The first request at the front of a buffer: leading blanks, tabs, line ends
// and zero bytes skipped; the head ends at CR LF CR LF, CR CR or LF LF; the
// body is Content-Length (or "l") bytes, or chunked (RFC 9112 section 7.1).
// The request is the window of the buffer as sent (chunks and all); consumed
// counts the skipped bytes too; head_length is set once the head is
// complete. progress, when given, carries a chunked body's framing from one
// call to the next on the same buffer.
http_frame_result frame_http_request(const str& buffer, str& request, int& consumed,
                                     int& head_length, chunk_progress* progress = nullptr);
// The Content-Length of a head; -1 when it is not plain digits or when two
// differ, -3 when it is longer than default_max_message_length.
int64_t request_body_length(const str& head);
// Whether the head's body is chunked (Transfer-Encoding "chunked").
bool is_chunked_head(const str& head);
// The header fields of a head after its request line, name and trimmed
// value, in order; false when a line is malformed (no colon, a blank before
// it, or folded), which such lines are left out of the list for.
bool split_header_fields(const str& head, std::vector<std::pair<str, str>>& fields);
// A framed chunked request with its body decoded: the head, then the data of
// the chunks (extensions and trailer fields dropped).
str decode_chunked_request(const str& request, int head_length);

// The input handler; caller holds ctrl_run_mutex. May delete the connection
// (after a protocol error): callers touch it no more afterwards.
void on_input(http_connection& c, const str& bytes);

