// The SNMP agent: answers SNMPv1 GetRequests for the system's status values
// under the enterprise subtree 1.3.6.1.4.1.E.1, from trusted sources with the
// configured community.
#pragma once

#include <cstdint>

#include "base/str.h"

class UDP;
struct adr_port;

// The system's private enterprise number E.
const unsigned snmp_enterprise = 61296;

// One BER element: tag, the bytes of its contents, and the whole element.
struct ber_element {
    unsigned char tag = 0;
    str content;
    str whole;
};

// Takes one element off the front of data. Lengths in the short form and in
// the long form of one to four bytes are read; a length that runs past the
// data, the indefinite form, and multi-byte tags are malformed (false).
bool ber_take(str& data, ber_element& out);
// Tag, length (shortest form) and contents.
str ber_encode(unsigned char tag, const str& content);

// Checks, answers or ignores one datagram. Caller holds ctrl_run_mutex.
void handle_snmp_packet(UDP& socket, const str& packet, const adr_port& source);
// Appends the VarBind answering one OBJECT IDENTIFIER element; false when
// it is not one of the agent's objects.
bool snmp_answer_oid(const str& oid_element, str& varbinds);
// Removes one base-128 sub-identifier from the front; 0 for empty bytes.
unsigned snmp_take_subid(str& bytes);
// The INTEGER contents: shortest two's complement of a 32-bit value.
void snmp_encode_integer(str& out, int32_t value);
void snmp_add_integer_varbind(str& varbinds, const str& oid_element, int32_t value);

// A new installation gets a random community instead of a built-in one.
void ensure_snmp_community();
