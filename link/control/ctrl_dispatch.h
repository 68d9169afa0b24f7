// The control half's dispatcher of the messages from the server half, and
// the dialog identifier of a leg.
#pragma once

#include <cstdint>

#include "base/str.h"

struct link_message;

// A handler of one control-bound message: it reads the element from the
// record.
typedef void (*ctrl_soap_handler)(const link_message& message);

// Fills the handler of a message element of the dispatcher's table, set at
// start-up by the module that owns the message; an unknown name is ignored.
void set_ctrl_soap_handler(const char* element, ctrl_soap_handler handler);

// ctrl_dispatch_soap (declared with the control-bound queue) reads one
// envelope holding one message: the message is the whole content of the
// Body, up to its own closing tag, so text inside it can never start a
// second message.

// The identifier a dialog message uses for the leg: its call-port number
// (`id`), or its SIP Call-ID (`cid`) while the server half has not yet given
// it a port.
str leg_dialog_id(int32_t leg);
// The leg a dialog identifier names, or 0: the lowest leg with that `id`;
// otherwise, for a text that is no number, the lowest leg with that `cid`
// and no `id`, else the lowest with that `cid`. The empty text names no leg.
int32_t find_leg_by_dialog_id(const str& identifier);
