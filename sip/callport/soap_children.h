// The children of a server-bound message element as the call ports' handlers
// take them from the record: by local name, the last of a name winning,
// values unescaped; and the strict reader the handlers share.
#pragma once

#include <cstdint>

#include "base/str.h"

struct link_message;

// Blanks and tabs, an optional sign, 1 to 10 digits, blanks and tabs; the
// value within [low, high].
bool parse_number(const str& text, int64_t low, int64_t high, int64_t& out);

// One message's children. A number that does not parse marks the message
// bad, and the handler drops it whole.
struct message_reader {
    const char* message;
    const link_message& record;
    bool bad = false;

    message_reader(const char* name, const link_message& m) : message(name), record(m) {}

    // The last child of that name; "" when there is none.
    str text(const char* name) const;
    // Whether a child of that name occurs.
    bool has(const char* name) const;
    // An empty or absent child gives `absent`; a malformed one logs
    // "<message>: <name> is not a valid number, message dropped".
    int64_t number(const char* name, int64_t absent, int64_t low = INT32_MIN,
                   int64_t high = INT32_MAX);
    bool any_case(const char* name) const;
    bool exact(const char* name) const;
    // A value that goes into one SIP line: with a CR or LF it is dropped.
    str line(const char* name) const;
};

// The port in use that the identifier names; -1 (and a log line) when none.
int used_port(const char* message, const str& identifier);
