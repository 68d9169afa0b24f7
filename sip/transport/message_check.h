// Whether a parsed SIP message can be used, and how a request that cannot
// is refused. The receive pipeline asks this once per message, right after
// parsing; the parser records the fault, this decides what it means here.
#pragma once

#include "base/str.h"

struct sip_message;

enum message_verdict {
    message_usable,
    message_drop,    // no Via to answer along, or a response with a fault: dropped with a log line
    message_refuse,  // a request answered with code and reason instead of dispatched
};

// why: the log text for a dropped or refused message.
message_verdict check_sip_message(sip_message& m, int& code, str& reason, str& why);
