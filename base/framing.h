// Text message framing (head, body, one message off a stream buffer) and
// address texts (host-name and dotted-quad tests).
#pragma once

#include "base/str.h"

int head_start(const str& message);
int head_end(const str& message);  // 0 when there is no blank line
str get_head(const str& message);
str get_body(const str& message);

// The largest message accepted by default (setting max_tcp_length).
const int default_max_message_length = 16777216;

// The first complete message of a stream buffer, or empty while it is
// incomplete. framing_error is set when the Content-Length is not plain
// decimal digits or exceeds max_length: the caller closes the connection.
str get_framed_message(const str& buffer, bool require_length, bool& framing_error,
                       int max_length = default_max_message_length);

bool is_host_name(const str& text);
bool is_dotted_quad(const str& text);
str format_dotted_quad(int a, int b, int c, int d);
