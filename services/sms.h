// Text messages to cell phones through the SMS web gateway. No gateway
// protocol is part of the system yet: a message is only logged.
#pragma once

#include <list>
#include <utility>

#include "base/str.h"

// Sends the text to each blank-separated number when a gateway is
// configured (the domain's sms_adr, else the setting sms_adr).
void send_sms_message(int domain, const str& numbers, const str& text);
// Whether a text to the account would reach anyone: it has a cell number and
// a gateway is configured for its domain.
bool has_sms_recipients(int account);
// Each non-empty header named "sms" to each of the account's cell numbers.
void send_sms_notifications(int account, const std::list<std::pair<str, str>>& headers);
