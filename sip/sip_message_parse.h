// The lenient SIP message parser: start line, headers into their fields,
// body into SDP descriptions and other parts.
#pragma once

#include <vector>

#include "base/str.h"

struct sip_message;
struct sip_address;

void sip_message_parse(sip_message& m);
void sip_message_parse_header_line(sip_message& m, const str& line);
void sip_message_store_header(sip_message& m, const str& name, const str& value);
void add_via_values(std::vector<str>& list, const str& value);
void parse_address_list(std::vector<sip_address>& list, const str& value);
