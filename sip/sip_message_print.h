// The SIP message printer: fixed header order, long or compact names by the
// short_header setting, placeholders filled for the sending socket.
#pragma once

#include "base/str.h"

struct sip_message;
struct adr_port;
struct transport_code;

// Reading parts may parse them lazily; the message's content is not changed.
str sip_message_print(sip_message& m, const adr_port& destination, transport_code transport,
                      int local_media_port);
