// Text messages to cell phones through the SMS web gateway: one HTTP GET
// per recipient to the domain's (else the system's) URL template, with the
// text in three encodings and the number in three forms. The gateway's
// answer is not read. Callers hold ctrl_run_mutex.
#pragma once

#include <list>
#include <utility>

#include "base/str.h"
#include "calls/outbound/trunk_headers.h"

// The domain's sms_adr, else the setting sms_adr.
str get_sms_gateway(int domain);
// Sends the text to each blank-separated number.
void send_sms_message(int domain, const str& numbers, const str& text);
// Whether a text to the account would reach anyone: it has a cell number and
// a gateway is configured for its domain.
bool has_sms_recipients(int account);
// Each non-empty header named "sms" to each of the account's cell numbers;
// with a gateway configured those headers are taken out of the list.
void send_sms_notifications(int account, std::list<std::pair<str, str>>& headers);

// "text": fitted to the GSM alphabet (140 septets, or 70 UTF-16 units once
// a character outside it comes first); "text-iso": ISO-8859-1, "?" for
// other characters, 140 bytes; "text-utf": UTF-16LE in hex, 140 bytes.
// Every cut falls between whole characters; all three are URL-encoded.
void set_sms_text_variables(trunk_header_variables& variables, const str& text);
// "to", "to-local" (dialable form) and "to-e164" (global form without "+").
void set_sms_number_variables(int domain, const str& number, trunk_header_variables& variables);
