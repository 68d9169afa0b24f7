// Input of web-port connections.
#include "web/server/connection_input.h"

#include <cstring>
#include <vector>

#include "base/encoding.h"
#include "base/escape.h"
#include "base/framing.h"
#include "base/keywords.h"
#include "base/mutex.h"
#include "base/xml.h"
#include "net/run_locks.h"
#include "store/settings_registry.h"
#include "web/server/dispatcher.h"
#include "web/server/http_connection.h"
#include "web/server/responses.h"
#include "web/server/web_hooks.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// Turns the bytes arriving on a web-port connection into whole requests and hands them on.
// on_input decrypts if needed, appends to receive_buffer and lets detect_protocol settle the mode,
// after which read_http or read_csta cuts complete requests off the front and leaves the rest for
// the next input. frame_http_request does the HTTP cutting, with read_framing judging the header
// lines and frame_chunks walking a chunked body. watch_incomplete_request puts a time limit on
// what stays unfinished. A handler may delete the connection, so the readers keep its number and
// look it up before touching it again.
bool is_tchar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c && std::strchr("!#$%&'*+-.^_`|~", c));
}

bool is_blank_or_line_end(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A refused connection (too large, bad framing) throws away all further input.
bool input_refused(const http_connection& c) {
    return c.close_after_output || c.response_status == 413 || c.response_status == 431;
}

// A refused request is answered and ends the connection: what follows it on
// the stream cannot be framed with any confidence.
void refuse(http_connection& c, int status, const char* status_text, const char* title) {
    // input_refused recognises 413 and 431 by this status.
    c.response_status = status;
    // The refusal can come before any request was dispatched, when no version is known for the
    // answer yet.
    if (str_is_empty(c.http_version)) c.http_version = str("HTTP/1.1");
    c.close_requested = true;
    send_error_page(c, str(status_text), str(title), str_empty);
    str_clear(c.receive_buffer);
    clear(c.request_timer);
    // Comes after the error page was sent, so that the page still reaches the client before the
    // connection ends.
    close_after_output(c);
}

// A setting of zero or less counts as 60, since it would otherwise time out requests at once.
int web_timeout_seconds() {
    int seconds = web_setting_number("web_timeout", 60);
    return seconds < 1 ? 60 : seconds;
}

// The head of a request must be complete within this many seconds of its
// first byte (web_timeout when that is shorter).
const int request_head_seconds = 20;

// The timer carries the connection's number and not a pointer, because the connection may be gone
// when it fires.
void on_request_time_out(int number) {
    http_connection* c = find_connection(number);
    if (!c) return;
    web_log(c->domain_id, LOG_WEBSERVER, 4,
            "Request from %s not complete within %d seconds, connection closed", peer_ip_text(*c),
            c->request_timer_seconds);
    delete_connection(number);
}

void arm_request_timer(http_connection& c, int seconds) {
    // Kept for the log line of on_request_time_out.
    c.request_timer_seconds = seconds;
    callback(c.request_timer, ctrl_scheduler, time_ns_from_seconds(seconds),
             callback_argument(on_request_time_out, c.connection_number));
}

// A head must be complete within request_head_seconds of its first byte; a
// request without a session then gets web_timeout for its body; a logged-in
// client may take longer for its body (uploads), bounded by the idle timer.
void watch_incomplete_request(http_connection& c, bool head_complete) {
    // Nothing is pending, or a logged-in client is sending a body: no request timer runs.
    if (str_is_empty(c.receive_buffer) ||
        (head_complete && session_exists(session_cookie_of(c.receive_buffer)))) {
        clear(c.request_timer);
        c.request_timer_for_head = false;
        return;
    }
    int whole = web_timeout_seconds();
    if (!head_complete) {
        // A running timer is not restarted by new bytes, so a client sending one byte at a time
        // still has to finish the head within the first limit.
        if (timeout_is_armed(c.request_timer)) return;
        c.request_timer_for_head = true;
        // With web_timeout 60 the head gets 20 seconds, with web_timeout 10 it gets 10.
        arm_request_timer(c, whole < request_head_seconds ? whole : request_head_seconds);
        return;
    }
    // The head's timer is replaced once, when the head is complete. From then on the body's timer
    // is left alone, so the body has a fixed end too.
    if (timeout_is_armed(c.request_timer) && !c.request_timer_for_head) return;
    c.request_timer_for_head = false;
    arm_request_timer(c, whole);
}

// Bytes that can still begin a CSTA frame: two zero bytes, then (once nine
// bytes are there) "<" as the ninth.
bool may_be_csta(const str& b) {
    int n = str_length(b);
    if (n >= 1 && str_char_at(b, 0) != 0) return false;
    if (n >= 2 && str_char_at(b, 1) != 0) return false;
    if (n >= 9 && str_char_at(b, 8) != '<') return false;
    return true;
}

// Returns false when the connection was deleted.
bool detect_protocol(http_connection& c) {
    const str& b = c.receive_buffer;
    int n = str_length(b);
    int i = 0;
    while (i < n && is_blank_or_line_end(str_char_at(b, i)))
        i++;
    // Only blanks and line ends so far: the mode stays undetected and the next input decides.
    if (i == n) return true;
    unsigned char first = str_char_at(b, i);
    // An upper-case letter is taken as the start of an HTTP method. Leading blanks stay in the
    // buffer, as frame_http_request looks for the start itself.
    if (first >= 'A' && first <= 'Z') {
        c.connection_mode = mode_http;
    } else if (n - i >= 9 && str_char_at(b, i) == 0 && str_char_at(b, i + 1) == 0 &&
               str_char_at(b, i + 8) == '<') {
        c.connection_mode = mode_csta;
        // read_csta expects the frame header at offset 0, so the leading blanks are cut off here.
        c.receive_buffer = str_from(b, i);
    } else if (!may_be_csta(str_from(b, i))) {
        web_log(c.domain_id, LOG_WEBSERVER, 5, "Unknown protocol from %s, connection closed",
                peer_ip_text(c));
        delete_connection(c.connection_number);
        return false;
    }
    return true;
}

void read_http(http_connection& c) {
    // Copied because c may no longer exist after dispatch_request.
    int number = c.connection_number;
    bool head_complete = false;
    while (!str_is_empty(c.receive_buffer)) {
        // Requests pipelined behind a streamed file wait for its end, so a
        // client cannot pile up answers in memory.
        if (c.download_fd >= 0) return;
        str request;
        int consumed = 0;
        int head_length = 0;
        // Resumes a chunked body where the last input left it, so that finished chunks are not
        // walked again. The offset counts from the start of the request, not of the buffer.
        chunk_progress progress{c.chunk_offset, c.chunk_body};
        http_frame_result r =
            frame_http_request(c.receive_buffer, request, consumed, head_length, &progress);
        switch (r) {
            case frame_head_too_large:
                refuse(c, 431, "431 Request Header Fields Too Large",
                       "The request head was too long");
                return;
            case frame_bad_length:
                refuse(c, 400, "400 Bad Request", "The request length was not understood");
                return;
            case frame_bad_head:
                refuse(c, 400, "400 Bad Request", "The request head was not understood");
                return;
            case frame_unsupported_coding:
                refuse(c, 501, "501 Not Implemented", "The transfer coding is not supported");
                return;
            case frame_body_too_large:
                refuse(c, 413, "413 Request entity too large", "The request was too long");
                return;
            default:
                break;
        }
        if (r == frame_incomplete) {
            c.chunk_offset = progress.offset;
            c.chunk_body = progress.body;
            // frame_http_request sets head_length only once it has found the end of the head.
            head_complete = head_length > 0;
            if (head_complete) {
                // For an incomplete request, consumed is the number of bytes in front of the head,
                // so the head begins there.
                str head = str_substr(c.receive_buffer, consumed, head_length);
                // The declared length lets an oversized body be refused before it arrives. A
                // chunked body declares none, so the data of its finished chunks is counted
                // instead.
                int64_t body = progress.chunked ? progress.body : request_body_length(head);
                if (body > max_body_without_session && !session_exists(session_cookie_of(head))) {
                    refuse(c, 413, "413 Request entity too large", "The request was too long");
                    return;
                }
            }
            break;
        }
        // The offset belongs to the request just framed; the next one has to start from its own
        // head.
        c.chunk_offset = 0;
        c.chunk_body = 0;
        // Taken off before the dispatch, so that the buffer then holds only what follows the
        // request, such as the first frames after an upgrade.
        c.receive_buffer = str_from(c.receive_buffer, consumed);
        if (progress.chunked) {
            // Decoding leaves the head as it is, so head_length stays valid for the check below.
            request = decode_chunked_request(request, head_length);
            // A chunked request that arrived whole in one input never met the check for incomplete
            // ones, so its decoded size is checked here.
            if (str_length(request) - head_length > max_body_without_session &&
                !session_exists(session_cookie_of(request))) {
                refuse(c, 413, "413 Request entity too large", "The request was too long");
                return;
            }
        }
        dispatch_request(c, request);
        // Must come before any further use of c.
        if (!find_connection(number)) return;
        if (c.close_requested && c.connection_mode == mode_http) {
            // The requests pipelined behind it are not answered (RFC 9112
            // section 9.6).
            clear(c.request_timer);
            close_after_output(c);
            return;
        }
        // After an upgrade the rest belongs to the websocket reader.
        if (c.connection_mode != mode_http || input_refused(c)) return;
    }
    // Reached with an empty buffer, which stops the timer, or with an unfinished request, which
    // keeps one running.
    watch_incomplete_request(c, head_complete);
}

void read_csta(http_connection& c) {
    int number = c.connection_number;
    while (str_length(c.receive_buffer) > 8) {
        // The third and fourth byte hold the frame length, high byte first and including the 8
        // header bytes: 1 and 44 mean 300 bytes, 292 of them text.
        int length = str_char_at(c.receive_buffer, 2) * 256 + str_char_at(c.receive_buffer, 3);
        // A length below 8 would make the text length negative.
        if (length < 8 || str_char_at(c.receive_buffer, 0) != 0 ||
            str_char_at(c.receive_buffer, 1) != 0) {
            web_log(c.domain_id, LOG_WEBSERVER, 5,
                    "CSTA: Malformed frame from %s, connection closed", peer_ip_text(c));
            delete_connection(number);
            return;
        }
        // The frame is not all there; it stays in the buffer until more input comes.
        if (str_length(c.receive_buffer) < length) break;
        str header = str_left(c.receive_buffer, 8);
        str text = str_substr(c.receive_buffer, 8, length - 8);
        c.receive_buffer = str_from(c.receive_buffer, length);
        bool go_on = answer_csta_request(c, header, text);
        if (!find_connection(number)) return;
        if (!go_on) break;
    }
    // An unfinished frame is treated like an unfinished HTTP head and gets the same short limit.
    watch_incomplete_request(c, false);
}

}  // namespace

// One bad line makes the result false, but the scan goes on and fields still receives the good
// ones. The first non-empty line is the request line and is not reported as a field.
bool split_header_fields(const str& head, std::vector<std::pair<str, str>>& fields) {
    fields.clear();
    const char* p = str_data(head);
    int n = str_length(head);
    bool well_formed = true;
    bool first_line = true;
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && p[j] != '\r' && p[j] != '\n')
            j++;
        if (j > i && first_line) {
            first_line = false;
        } else if (j > i) {
            // The test below finds an empty name before it reads p[colon - 1], so that read stays
            // within the line.
            int colon = i;
            while (colon < j && p[colon] != ':')
                colon++;
            // No colon, a blank before it, or a folded continuation line
            // (RFC 9112 sections 5.1 and 5.2): refused, not guessed at.
            if (colon == j || colon == i || p[i] == ' ' || p[i] == '\t' ||
                !is_tchar((unsigned char)p[colon - 1])) {
                well_formed = false;
            } else {
                // Blanks around the value are dropped, and the value may be empty.
                int v = colon + 1, e = j;
                while (v < e && (p[v] == ' ' || p[v] == '\t'))
                    v++;
                while (e > v && (p[e - 1] == ' ' || p[e - 1] == '\t'))
                    e--;
                fields.emplace_back(str_substr(head, i, colon - i), str_substr(head, v, e - v));
            }
        }
        i = j;
        // A lone CR or LF ends a line just as CRLF does, and empty lines are passed over.
        while (i < n && (p[i] == '\r' || p[i] == '\n'))
            i++;
    }
    return well_formed;
}

namespace {

// What the header lines of a head say about its body.
struct body_framing {
    // A field line was malformed; the other members then keep their defaults.
    bool bad_head = false;
    // A length was unreadable or contradicted another, or a Transfer-Encoding named nothing.
    bool bad_length = false;
    // Can also be length_too_large.
    int64_t content_length = -2;  // -2 none given, -1 not readable
    int codings = 0;              // transfer codings named
    int chunked = 0;              // how many of them are chunked
    // "gzip, chunked" leaves this true, "chunked, gzip" false; both count two codings, one of them
    // chunked.
    bool chunked_last = false;    // the last of them is chunked
};

// The items of a comma-separated header value, trimmed; empty ones skipped.
std::vector<str> list_items(const str& value) {
    std::vector<str> items;
    int n = str_length(value), from = 0;
    // Runs one step past the last character, so the end of the text closes the last item as a
    // comma would.
    for (int i = 0; i <= n; i++) {
        if (i < n && str_char_at(value, i) != ',') continue;
        str item = str_trim(str_substr(value, from, i - from), str_whitespace);
        if (!str_is_empty(item)) items.push_back(item);
        from = i + 1;
    }
    return items;
}

// Kept apart from -1 so that an oversized length is answered with 413 and an unreadable one with
// 400.
const int64_t length_too_large = -3;

// A Content-Length value: digits, or a list of equal ones ("5, 5"); -1 for
// anything else, length_too_large above the largest body taken.
int64_t length_value(const str& value) {
    std::vector<str> items = list_items(value);
    if (items.empty()) return -1;
    int64_t result = -1;
    bool too_large = false;
    for (const str& item : items) {
        int64_t n = 0;
        for (int i = 0; i < str_length(item); i++) {
            unsigned char c = str_char_at(item, i);
            if (c < '0' || c > '9') return -1;
            // Digits are no longer added once the limit is passed, which prevents an overflow,
            // while the remaining characters are still checked.
            if (n <= default_max_message_length) n = n * 10 + (c - '0');
        }
        if (n > default_max_message_length) too_large = true;
        // "5, 5" yields 5, and "5, 6" yields -1.
        if (result >= 0 && result != n) return -1;
        result = n;
    }
    return too_large ? length_too_large : result;
}

body_framing read_framing(const str& head) {
    body_framing f;
    std::vector<std::pair<str, str>> fields;
    if (!split_header_fields(head, fields)) {
        f.bad_head = true;
        return f;
    }
    for (const auto& [name, value] : fields) {
        // The short name counts as a length too, so the two names cannot carry different lengths
        // unnoticed.
        if (str_equals_nocase_cstr(name, "Content-Length") || str_equals_nocase_cstr(name, "l")) {
            int64_t v = length_value(value);
            // A repeated header with the same value is accepted; 5 followed by 6 is bad. The flag
            // is never taken back by a later header.
            if (v == -1 || (f.content_length != -2 && f.content_length != v)) f.bad_length = true;
            f.content_length = v;
        } else if (str_equals_nocase_cstr(name, "Transfer-Encoding")) {
            std::vector<str> codings = list_items(value);
            if (codings.empty()) f.bad_length = true;
            for (const str& item : codings) {
                // Parameters behind ";" do not count as part of the coding's name.
                str coding = str_trim(str_field(item, 0, ';'), str_whitespace);
                // Overwritten by each item, so it ends up describing the last one, also across
                // several Transfer-Encoding headers.
                f.chunked_last = str_equals_nocase_cstr(coding, "chunked");
                f.chunked += f.chunked_last;
                f.codings++;
            }
        }
    }
    return f;
}

// One line of a chunked body from at: its end (after the LF) or -1 while
// incomplete; -2 when it runs too long for a chunk line.
int chunk_line_end(const char* p, int n, int at) {
    for (int i = at; i < n; i++) {
        if (p[i] == '\n') return i + 1;
        if (i - at > 4096) return -2;
    }
    // An unfinished line is refused as soon as it is too long, without waiting for its end.
    return n - at > 4096 ? -2 : -1;
}

// The chunked body from the progress on: frame_complete with the body's end
// in end, frame_incomplete (progress saved), or frame_bad_length.
http_frame_result frame_chunks(const str& candidate, int body_start, chunk_progress& progress,
                               int& end) {
    const char* p = str_data(candidate);
    int n = str_length(candidate);
    // An offset of 0 means that no position was saved, as a chunk lies behind the head and cannot
    // start there.
    int at = progress.offset > 0 ? progress.offset : body_start;
    // For "5", CRLF, "hello", CRLF, "0", CRLF, CRLF, counted from the body's start: the size line
    // ends at 3, the data at 8, the next chunk starts at 10, its line ends at 13 and the body at
    // 15.
    for (;;) {
        int line_end = chunk_line_end(p, n, at);
        if (line_end == -2) return frame_bad_length;
        if (line_end < 0) break;
        int64_t size = 0;
        int i = at, digits = 0;
        for (; i < line_end; i++) {
            unsigned char c = (unsigned char)p[i];
            int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            // The size ends at the first character that is no hex digit: "1a;x" gives 26.
            if (v < 0) break;
            size = size * 16 + v;
            if (++digits > 8) return frame_bad_length;
            // Tested after each digit and together with the chunks already finished, so size stays
            // small enough for the conversion to int below.
            if (progress.body + size > default_max_message_length) return frame_body_too_large;
        }
        if (digits == 0) return frame_bad_length;
        // The line ends in LF, which is no hex digit, so i still points inside the line.
        unsigned char after = (unsigned char)p[i];
        if (after != ';' && after != '\r' && after != '\n' && after != ' ' && after != '\t')
            return frame_bad_length;
        if (size == 0) {
            // The trailer section: field lines up to an empty line.
            int t = line_end;
            for (;;) {
                int e = chunk_line_end(p, n, t);
                if (e == -2) return frame_bad_length;
                if (e < 0) {
                    // Saves the position of the zero chunk, so the next input reads its line and
                    // the trailer again from there.
                    progress.offset = at;
                    return frame_incomplete;
                }
                bool empty = e - t == 1 || (e - t == 2 && p[t] == '\r');
                t = e;
                if (empty) {
                    end = t;
                    return frame_complete;
                }
            }
        }
        int data_end = line_end + int(size);
        // At least one byte behind the data is needed to judge the line end. Until then the whole
        // chunk is read again with the next input.
        if (n < data_end + 1) break;
        int next = data_end;
        if (p[next] == '\r') {
            if (n < next + 2) break;
            next++;
        }
        if (p[next] != '\n') return frame_bad_length;
        // Counted only when the chunk is complete, so a chunk that is read again is not counted
        // twice.
        progress.body += size;
        at = next + 1;
    }
    progress.offset = at;
    return frame_incomplete;
}

}  // namespace

// No length given counts as 0, an unreadable or contradictory one is -1, and an oversized one
// comes back as length_too_large. Callers must expect these negative values.
int64_t request_body_length(const str& head) {
    body_framing f = read_framing(head);
    if (f.bad_length) return -1;
    return f.content_length == -2 ? 0 : f.content_length;
}

// True only when chunked is the sole coding, the one form frame_http_request accepts.
bool is_chunked_head(const str& head) {
    body_framing f = read_framing(head);
    return f.codings == 1 && f.chunked_last;
}

// Expects a request that frame_chunks found complete, as it does not repeat the limits on digits
// and size. The head is copied unchanged, with its Transfer-Encoding line, and the trailer is left
// out.
str decode_chunked_request(const str& request, int head_length) {
    str out = str_left(request, head_length);
    const char* p = str_data(request);
    int n = str_length(request);
    int at = head_length;
    while (at < n) {
        int line_end = chunk_line_end(p, n, at);
        if (line_end < 0) break;
        int64_t size = 0;
        for (int i = at; i < line_end; i++) {
            unsigned char c = (unsigned char)p[i];
            int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (v < 0) break;
            size = size * 16 + v;
        }
        if (size == 0 || line_end + size > n) break;
        str_append(out, str_substr(request, line_end, int(size)));
        at = line_end + int(size);
        // The data may be followed by CRLF or by a lone LF, just as frame_chunks allows.
        if (at < n && p[at] == '\r') at++;
        at++;
    }
    return out;
}

http_frame_result frame_http_request(const str& buffer, str& request, int& consumed,
                                     int& head_length, chunk_progress* progress) {
    head_length = 0;
    int start = head_start(buffer);
    str candidate = str_from(buffer, start);
    int end = head_end(candidate);
    if (end == 0) {
        // Without an end of the head, only its size so far can be judged.
        return str_length(candidate) > max_head_length ? frame_head_too_large : frame_incomplete;
    }
    if (end > max_head_length) return frame_head_too_large;
    // Set before the checks on the body, so the caller can tell an unfinished body from an
    // unfinished head.
    head_length = end;
    body_framing f = read_framing(str_left(candidate, end));
    if (f.bad_head) return frame_bad_head;
    // Both lengths, or two of them, are how requests are smuggled past a
    // proxy that reads the other one (RFC 9112 section 6.3).
    if (f.bad_length || (f.codings > 0 && f.content_length != -2) || f.chunked > 1 ||
        (f.chunked == 1 && !f.chunked_last))
        return frame_bad_length;
    if (f.codings > 0) {
        if (f.codings != 1 || !f.chunked_last) return frame_unsupported_coding;
        chunk_progress local;
        // A caller that passes no progress gets the chunks walked from the start each time.
        chunk_progress& at = progress ? *progress : local;
        // Set before the walk, so read_http knows the body is chunked even while it is incomplete.
        at.chunked = true;
        int body_end = 0;
        http_frame_result r = frame_chunks(candidate, end, at, body_end);
        if (r != frame_complete) {
            consumed = start;
            return r;
        }
        // Clears the saved position, but keeps the chunked mark by which read_http decides to
        // decode.
        at = chunk_progress();
        at.chunked = true;
        // The request is still in its chunked form here.
        request = str_left(candidate, body_end);
        consumed = start + body_end;
        return frame_complete;
    }
    if (f.content_length == length_too_large) return frame_body_too_large;
    int64_t body = f.content_length == -2 ? 0 : f.content_length;
    // A head of 40 bytes with a length of 10 is complete at 50 bytes.
    if (str_length(candidate) < end + body) {
        consumed = start;
        return frame_incomplete;
    }
    request = str_left(candidate, end + int(body));
    // Includes the bytes skipped in front: with 2 of them, a head of 40 and a body of 10, 52 bytes
    // are taken off the buffer.
    consumed = start + end + int(body);
    return frame_complete;
}

void on_input(http_connection& c, const str& bytes) {
    mutex_must_own(ctrl_run_mutex, "on_input", 1);
    if (c.close_after_output) return;
    if (c.is_tls) {
        str plain = tls_receive(c.tls, bytes);
        if (str_is_empty(c.receive_buffer))
            c.receive_buffer = plain;
        else
            str_append(c.receive_buffer, plain);
        // The TLS layer may have records of its own to send, such as handshake answers, even when
        // no plain text came out.
        str records = tls_send(c.tls, str_empty);
        if (!str_is_empty(records)) tcp_append(c.tcp, records);
        if (c.tls.failed) {
            // Done before the deletion, so that the records appended above, such as an alert, can
            // still go out.
            tcp_send(c.tcp, str_empty);
            delete_connection(c.connection_number);
            return;
        }
    } else if (str_is_empty(c.receive_buffer)) {
        c.receive_buffer = bytes;
    } else {
        str_append(c.receive_buffer, bytes);
    }
    // Further input is dropped at once and does not pile up in the buffer.
    if (input_refused(c)) {
        str_clear(c.receive_buffer);
        return;
    }
    int64_t limit = web_setting_number("max_tcp_length", default_max_message_length);
    // The setting takes effect only above 1048576 bytes: a max_tcp_length of 100000 refuses
    // nothing until that size is passed, while one of 2000000 refuses above 2000000.
    if (str_length(c.receive_buffer) > 1048576 && str_length(c.receive_buffer) > limit) {
        refuse(c, 413, "413 Request entity too large", "The request was too long");
        return;
    }
    // On false the connection has been deleted, so c must not be used any more.
    if (c.connection_mode == mode_undetected && !detect_protocol(c)) return;
    switch (c.connection_mode) {
        case mode_http:
            read_http(c);
            break;
        case mode_websocket:
            read_websocket_frames_hook(c);
            if (find_connection(c.connection_number)) str_clear(c.receive_buffer);
            break;
        case mode_ldap:
            read_ldap_input(c);
            break;
        case mode_csta:
            read_csta(c);
            break;
        default:
            // The protocol is still undecided. The timer for heads applies, so a client that sends
            // nothing but blanks is disconnected in time.
            watch_incomplete_request(c, false);
            break;
    }
}
