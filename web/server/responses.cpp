// The writers of HTTP answers.
#include "web/server/responses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/files.h"
#include "base/format.h"
#include "base/product.h"
#include "net/black_white.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_log.h"
#include "web/util/text_escape.h"

const char* const server_line = "Server: " KORVANE_AGENT;

namespace {

bool is_html(const str& content_type) {
    return str_find(str_lower(content_type), str("text/html")) == 0;
}

}  // namespace

str common_header_lines(const http_connection& c, const str& content_type) {
    // Pages are framed only by pages of this server (clickjacking). HSTS is
    // off by default: phones fetch their files over plain HTTP from the same
    // name, which a browser would then refuse.
    int page = is_html(content_type);
    int hsts = c.is_tls && str_equals_cstr(web_setting("http_hsts"), "true");
    int connection = c.close_requested ? 1 : is_http10(c) ? 2 : 0;
    // Every answer carries one of these few texts: each is made once.
    static str made[2][2][3];
    str& lines = made[page][hsts][connection];
    if (!str_is_empty(lines)) return lines;
    lines = str("X-Content-Type-Options: nosniff\r\nReferrer-Policy: same-origin\r\n");
    if (page)
        str_append_cstr(lines,
                        "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors "
                        "'self'\r\n");
    if (hsts) str_append_cstr(lines, "Strict-Transport-Security: max-age=31536000\r\n");
    if (connection == 1)
        str_append_cstr(lines, "Connection: close\r\n");
    else if (connection == 2)
        str_append_cstr(lines, "Connection: keep-alive\r\n");
    return lines;
}

bool is_http10(const http_connection& c) {
    return str_equals_cstr(c.http_version, "HTTP/1.0");
}

void send_response(http_connection& c, int code, const str& reason, const str& content_type,
                   const str& body) {
    str head = str_format("%s %d %s\r\nContent-Type: %s\r\n%sContent-Length: %d\r\n\r\n",
                          c.http_version, code, reason, content_type,
                          common_header_lines(c, content_type), str_length(body));
    send(c, head + body);
}

void send_response_no_cache(http_connection& c, int code, const str& reason,
                            const str& content_type, const str& body) {
    str head = str_format(
        "%s %d %s\r\nCache-Control: no-cache\r\nContent-Type: %s\r\n%sContent-Length: "
        "%d\r\n\r\n",
        c.http_version, code, reason, content_type, common_header_lines(c, content_type),
        str_length(body));
    send(c, head + body);
}

void send_ok_response(http_connection& c, const str& body, const str& content_type,
                      const str& modified, bool keep_alive) {
    send_ok_response_tagged(c, body, content_type, modified, str_empty, keep_alive);
}

namespace {

str ok_head(http_connection& c, int64_t length, const str& content_type, const str& modified,
            const str& etag, bool keep_alive) {
    str head = str_format("%s 200 Ok\r\nDate: %s\r\nContent-Length: %s\r\n%S\r\n", c.http_version,
                          http_date(c), str(std::to_string(length).c_str()), server_line);
    if (keep_alive && !c.close_requested && !is_http10(c))
        str_append_cstr(head, "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n");
    if (!str_is_empty(modified)) {
        str_append(head, str_format("Last-Modified: %s\r\nCache-Control: public\r\n", modified));
        if (!str_is_empty(etag)) str_append(head, str_format("ETag: %s\r\n", etag));
    } else {
        str_append_cstr(head, "Cache-Control: no-cache\r\n");
    }
    if (!str_is_empty(content_type))
        str_append(head, str_format("Content-Type: %s\r\n", content_type));
    str_append(head, common_header_lines(c, content_type));
    str_append_cstr(head, "\r\n");
    return head;
}

}  // namespace

void send_ok_response_tagged(http_connection& c, const str& body, const str& content_type,
                             const str& modified, const str& etag, bool keep_alive) {
    send(c, ok_head(c, str_length(body), content_type, modified, etag, keep_alive) + body);
}

void send_open_file(http_connection& c, int fd, int64_t size, const str& content_type,
                    const str& modified, const str& etag) {
    send(c, ok_head(c, size, content_type, modified, etag, true));
    if (c.head_only || c.download_fd >= 0) {
        // A stream already under way: this one waits as a whole file would.
        if (!c.head_only) {
            str content((const char*)nullptr, int(size));
            ssize_t n = pread(fd, str_data_writable(content), size_t(size), 0);
            send(c, str_left(content, n > 0 ? int(n) : 0));
        }
        close(fd);
        return;
    }
    c.download_fd = fd;
    c.download_left = size;
    pump_download(c);
}

void send_download(http_connection& c, const str& content_type, const str& file_name) {
    int length = 0;
    for (const str& part : c.response_parts)
        length += str_length(part);
    str head = str_format(
        "%s 200 Ok\r\nDate: %s\r\nContent-Type: %s\r\nCache-Control: no-cache, no-store\r\n%S\r\n%s",
        c.http_version, http_date(c), content_type, server_line,
        common_header_lines(c, content_type));
    if (!str_is_empty(file_name))
        str_append(head,
                   str_format("Content-Disposition: attachment; filename=\"%s\"\r\n", file_name));
    for (const str& cookie : c.pending_cookies)
        str_append(head, str_format("Set-Cookie: %s\r\n", cookie));
    c.pending_cookies.clear();
    str_append(head, str_format("Content-Length: %d\r\n\r\n", length));
    // One piece on the wire: head and parts leave together.
    for (const str& part : c.response_parts)
        str_append(head, part);
    c.response_parts.clear();
    send(c, head);
}

void send_redirect(http_connection& c, const str& location) {
    slowdown(c, 1);
    c.skip_depth = 0;
    str body = str_format(
        "<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get redirected "
        "automatically, please click <a href=\"%s\">here</a>\r\n</body></html>\r\n",
        escape_attribute(location));
    str head = str_format(
        "%s 302 Moved Temporarily\r\nLocation: %s\r\nContent-Type: text/html\r\nCache-Control: "
        "no-cache, no-store\r\n%s",
        c.http_version, location, common_header_lines(c, str("text/html")));
    for (const str& cookie : c.pending_cookies)
        str_append(head, str_format("Set-Cookie: %s\r\n", cookie));
    c.pending_cookies.clear();
    str_append(head, str_format("Content-Length: %d\r\n\r\n", str_length(body)));
    send(c, head + body);
}

void send_unauthorized(http_connection& c, const str& realm, int weight) {
    if (weight > 0) authentication_result(time_ns_now(), tcp_peer(c.tcp), weight, 3, str_empty);
    send(c, str_format("%s 401 Unauthorized\r\nWww-Authenticate: Basic REALM=\"%s\"\r\nContent-Type: "
                       "text/plain\r\n%sContent-Length: 22\r\n\r\nUnauthorized request\r\n",
                       c.http_version, has_control_byte(realm) ? str() : realm,
                       common_header_lines(c, str("text/plain"))));
}

void send_error_page(http_connection& c, const str& status_text, const str& title,
                     const str& message) {
    str body = str_format(
        "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>%s</h1>\r\n<b>%s</b>\r\n<p>"
        "Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n",
        title, message);
    str head = str_format(
        "%s %s\r\nContent-Type: text/html\r\nCache-Control: no-cache, no-store\r\n%sContent-Length: "
        "%d\r\n\r\n",
        c.http_version, status_text, common_header_lines(c, str("text/html")), str_length(body));
    send(c, head + body);
}

bool send_file_stream(http_connection& c, const str& path, const str& content_type) {
    str name = to_unix_path(path) + str_nul;
    int fd = open(c_str(name), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    long long size = fstat(fd, &st) == 0 ? (long long)st.st_size : 0;
    web_log(c.domain_id, LOG_WEBSERVER, 6, "HTTP Request %s", path);
    str head = str_format(
        "%s 200 Ok\r\nDate: %s\r\nContent-Length: %s\r\n%S\r\nContent-Type: %s\r\n%s\r\n",
        c.http_version, http_date(c), str(std::to_string(size).c_str()), server_line, content_type,
        common_header_lines(c, content_type));
    send(c, head);
    if (c.head_only) {
        close(fd);
        return true;
    }
    // Set after the head went out, so the head is not held behind its own body.
    c.download_fd = fd;
    c.download_left = size;
    return true;
}

str get_if_modified_since(const str& head) {
    return get_field_value(head, str("If-Modified-Since"), ':', str_whitespace);
}

str local_location(const str& page) {
    int n = str_length(page);
    bool local = n > 0 && !has_control_byte(page) && !str_contains_char(page, '\\') &&
                 !str_contains_char(page, ':') && str_char_at(page, 0) != '/' &&
                 str_find(page, str("//")) < 0 && !str_contains_char(page, '"') &&
                 !str_contains_char(page, '<') && !str_contains_char(page, ' ');
    return local ? str("/") + page : str("/welcome.htm");
}
