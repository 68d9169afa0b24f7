// Input of web-port connections.
#include "web/server/connection_input.h"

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

bool is_blank_or_line_end(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A refused connection (too large, bad framing) throws away all further input.
bool input_refused(const http_connection& c) {
    return c.response_status == 400 || c.response_status == 413 || c.response_status == 431;
}

void refuse(http_connection& c, int status, const char* status_text, const char* title) {
    c.response_status = status;
    if (str_is_empty(c.http_version)) c.http_version = str("HTTP/1.1");
    send_error_page(c, str(status_text), str(title), str_empty);
    str_clear(c.receive_buffer);
    clear(c.request_timer);
}

void on_request_time_out(int number) {
    http_connection* c = find_connection(number);
    if (!c) return;
    int seconds = str_to_int(read_setting("web_timeout"));
    web_log(c->domain_id, LOG_WEBSERVER, 4,
            "Request from %s not complete within %d seconds, connection closed", peer_ip_text(*c),
            seconds < 1 ? 60 : seconds);
    delete_connection(number);
}

// A head, and any request without a session, must be complete within
// web_timeout of its first byte; a logged-in client may take longer for its
// body (uploads), bounded by the idle timer.
void watch_incomplete_request(http_connection& c, bool head_complete) {
    if (str_is_empty(c.receive_buffer)) {
        clear(c.request_timer);
        return;
    }
    if (head_complete && session_exists(session_cookie_of(c.receive_buffer))) {
        clear(c.request_timer);
        return;
    }
    if (timeout_is_armed(c.request_timer)) return;
    int seconds = str_to_int(read_setting("web_timeout"));
    callback(c.request_timer, ctrl_scheduler, time_ns_from_seconds(seconds < 1 ? 60 : seconds),
             callback_argument(on_request_time_out, c.connection_number));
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
    if (i == n) return true;
    unsigned char first = str_char_at(b, i);
    if (first >= 'A' && first <= 'Z') {
        c.connection_mode = mode_http;
    } else if (n - i >= 9 && str_char_at(b, i) == 0 && str_char_at(b, i + 1) == 0 &&
               str_char_at(b, i + 8) == '<') {
        c.connection_mode = mode_csta;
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
    int number = c.connection_number;
    bool head_complete = false;
    while (!str_is_empty(c.receive_buffer)) {
        str request;
        int consumed = 0;
        int head_length = 0;
        http_frame_result r = frame_http_request(c.receive_buffer, request, consumed, head_length);
        if (r == frame_head_too_large) {
            refuse(c, 431, "431 Request Header Fields Too Large", "The request head was too long");
            return;
        }
        if (r == frame_bad_length) {
            refuse(c, 400, "400 Bad Request", "The request length was not understood");
            return;
        }
        if (r == frame_incomplete) {
            head_complete = head_length > 0;
            if (head_complete) {
                str head = str_substr(c.receive_buffer, consumed, head_length);
                if (request_body_length(head) > max_body_without_session &&
                    !session_exists(session_cookie_of(head))) {
                    refuse(c, 413, "413 Request entity too large", "The request was too long");
                    return;
                }
            }
            break;
        }
        c.receive_buffer = str_from(c.receive_buffer, consumed);
        dispatch_request(c, request);
        if (!find_connection(number)) return;
        // After an upgrade the rest belongs to the websocket reader.
        if (c.connection_mode != mode_http || input_refused(c)) return;
    }
    watch_incomplete_request(c, head_complete);
}

void read_csta(http_connection& c) {
    int number = c.connection_number;
    while (str_length(c.receive_buffer) > 8) {
        int length = str_char_at(c.receive_buffer, 2) * 256 + str_char_at(c.receive_buffer, 3);
        if (length < 8 || str_char_at(c.receive_buffer, 0) != 0 ||
            str_char_at(c.receive_buffer, 1) != 0) {
            web_log(c.domain_id, LOG_WEBSERVER, 5,
                    "CSTA: Malformed frame from %s, connection closed", peer_ip_text(c));
            delete_connection(number);
            return;
        }
        if (str_length(c.receive_buffer) < length) break;
        str header = str_left(c.receive_buffer, 8);
        str text = str_substr(c.receive_buffer, 8, length - 8);
        c.receive_buffer = str_from(c.receive_buffer, length);
        xml_node root(text, 1);
        str name = xml_node_name(root);
        int colon = str_find(name, str(":"));
        name = str_lower(colon < 0 ? name : str_from(name, colon + 1));
        if (!str_equals_cstr(name, "startapplicationsession") && !session_exists(c.session_id)) {
            send(c, csta_error_frame(header, str("invalidSessionID")));
            break;
        }
        web_log(c.domain_id, LOG_WEBSERVER, 8, "CSTA: Processing %s", name);
        str answer;
        answer_csta_request(c, name, header, xml_content(root), answer);
        if (!find_connection(number)) return;
        if (!str_is_empty(answer)) send(c, answer);
    }
    watch_incomplete_request(c, false);
}

}  // namespace

str csta_error_frame(const str& header, const str& operation) {
    str xml = str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CSTAErrorCode "
        "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\"><operation>%m"
        "</operation></CSTAErrorCode>",
        operation);
    str frame = str_bytes(0, 0) + int_to_bytes_be(uint64_t(str_length(xml) + 8), 4);
    str_append(frame, str_substr(header, 4, 4));
    str_append(frame, xml);
    return frame;
}

int64_t request_body_length(const str& head) {
    str value = get_field_value_alt(head, kw_content_length, kw_compact_content_length, ':',
                                    str_whitespace);
    int64_t body = 0;
    for (int i = 0; i < str_length(value); i++) {
        unsigned char c = str_char_at(value, i);
        if (c < '0' || c > '9' || body > default_max_message_length) return -1;
        body = body * 10 + (c - '0');
    }
    return body > default_max_message_length ? -1 : body;
}

http_frame_result frame_http_request(const str& buffer, str& request, int& consumed,
                                     int& head_length) {
    head_length = 0;
    int start = head_start(buffer);
    str candidate = str_from(buffer, start);
    int end = head_end(candidate);
    if (end == 0) {
        return str_length(candidate) > max_head_length ? frame_head_too_large : frame_incomplete;
    }
    if (end > max_head_length) return frame_head_too_large;
    head_length = end;
    int64_t body = request_body_length(str_left(candidate, end));
    if (body < 0) return frame_bad_length;
    if (str_length(candidate) < end + body) {
        consumed = start;
        return frame_incomplete;
    }
    request = str_left(candidate, end + int(body));
    consumed = start + end + int(body);
    return frame_complete;
}

void on_input(http_connection& c, const str& bytes) {
    mutex_must_own(ctrl_run_mutex, "on_input", 1);
    if (c.is_tls) {
        str_append(c.receive_buffer, tls_receive(c.tls, bytes));
        str records = tls_send(c.tls, str_empty);
        if (!str_is_empty(records)) tcp_append(c.tcp, records);
        if (c.tls.failed) {
            tcp_send(c.tcp, str_empty);
            delete_connection(c.connection_number);
            return;
        }
    } else {
        str_append(c.receive_buffer, bytes);
    }
    if (input_refused(c)) {
        str_clear(c.receive_buffer);
        return;
    }
    int64_t limit = str_to_int(read_setting("max_tcp_length"));
    if (str_length(c.receive_buffer) > 1048576 && str_length(c.receive_buffer) > limit) {
        refuse(c, 413, "413 Request entity too large", "The request was too long");
        return;
    }
    if (c.connection_mode == mode_undetected && !detect_protocol(c)) return;
    switch (c.connection_mode) {
        case mode_http:
            read_http(c);
            break;
        case mode_websocket:
            read_websocket_frames(c);
            if (find_connection(c.connection_number)) str_clear(c.receive_buffer);
            break;
        case mode_ldap:
            read_ldap_input(c);
            break;
        case mode_csta:
            read_csta(c);
            break;
        default:
            watch_incomplete_request(c, false);
            break;
    }
}
