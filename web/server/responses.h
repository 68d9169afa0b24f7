// The writers of HTTP answers on a web connection: fixed and generic status
// lines, downloads built piece by piece, redirects, the Basic challenge,
// error pages and streamed files. None closes the connection.
#pragma once

#include <cstdint>

#include "base/str.h"

struct http_connection;

extern const char* const server_line;  // "Server: Korvane/<version>"

void send_response(http_connection& c, int code, const str& reason, const str& content_type,
                   const str& body);
void send_response_no_cache(http_connection& c, int code, const str& reason,
                            const str& content_type, const str& body);
void send_ok_response(http_connection& c, const str& body, const str& content_type,
                      const str& modified, bool keep_alive);
// The same with an ETag beside the modification text.
void send_ok_response_tagged(http_connection& c, const str& body, const str& content_type,
                             const str& modified, const str& etag, bool keep_alive);
// The same with the body from an open file of that size, which the
// connection then owns: sent with sendfile on plain connections.
void send_open_file(http_connection& c, int fd, int64_t size, const str& content_type,
                    const str& modified, const str& etag);
// The lines every answer carries: nosniff, the referrer policy, for pages
// the framing rules, on TLS the HSTS line when http_hsts is on, and the
// Connection line when the connection ends after the answer (or keeps an
// HTTP/1.0 client).
str common_header_lines(const http_connection& c, const str& content_type);
bool is_http10(const http_connection& c);
// The connection's response_parts as the body, its pending cookies as
// Set-Cookie lines; empties both.
void send_download(http_connection& c, const str& content_type, const str& file_name);
// Holds the connection's output for a second first. The location must be a
// local page name (see local_location).
void send_redirect(http_connection& c, const str& location);
// Records a failed authentication of the given weight for the peer (none
// for weight 0), then answers 401.
void send_unauthorized(http_connection& c, const str& realm, int weight);
// Title and message are HTML: callers escape what came from a request.
void send_error_page(http_connection& c, const str& status_text, const str& title,
                     const str& message);
// Opens the file and sends the head; the main loop streams the body. False
// and nothing sent when the file cannot be opened.
bool send_file_stream(http_connection& c, const str& path, const str& content_type);
str get_if_modified_since(const str& head);
// "/" and the page when the text is a plain local page name (no scheme, no
// "//", no control byte, no backslash); else "/welcome.htm".
str local_location(const str& page);
