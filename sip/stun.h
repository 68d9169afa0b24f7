// STUN messages (RFC 3489, and RFC 5389 with the magic cookie): parsing with
// every length checked, encoding with MESSAGE-INTEGRITY and FINGERPRINT.
#pragma once

#include <cstdint>

#include "base/str.h"

enum { stun_attribute_slots = 28 };

// Bounds of a received message: attributes read, unknown types listed.
enum { stun_max_attributes = 64, stun_max_unknown_types = 16 };

struct stun_message {
    // An empty id is replaced by a random one of 12 (RFC 5389) or 16 bytes.
    stun_message(int type, const str& transaction_id, bool rfc5389);
    stun_message(const str& bytes, bool rfc5389);

    str bytes;
    str integrity_key;
    str fingerprint_request;
    int type;
    str transaction_id;
    bool rfc5389;
    str attributes[stun_attribute_slots];
    str unknown_types;
    // The parsed bytes were a whole message: a 20-byte header, a length
    // that is a multiple of 4 and counts exactly the bytes after it,
    // attributes that fit it and their RFC 5389 sizes, at most
    // stun_max_attributes of them. A message that is not has no
    // attributes, and its checks fail.
    bool well_formed;
};

// The slot of an attribute type, -1 when the type is not kept.
int stun_attribute_slot(int type);
str stun_get_attribute(const stun_message& m, int type);
void stun_set_attribute(stun_message& m, int type, const str& value);

void stun_message_parse(stun_message& m, const str& bytes);
str stun_message_encode(stun_message& m);
void stun_set_integrity_key(stun_message& m, const str& key);
void stun_request_fingerprint(stun_message& m);
bool stun_check_integrity(const stun_message& m, const str& key);
bool stun_check_fingerprint(const stun_message& m);
bool stun_has_magic_cookie(const str& bytes);
int stun_message_type(const str& bytes);
str stun_address_value(int family, const str& address, int port);
void stun_extract_address(const str& value, str& address, int& port);
// XOR-MAPPED-ADDRESS (RFC 5389 15.2) of an IPv4 (4 address bytes) or IPv6
// (16) address, the XOR taken off with the cookie and the 12-byte
// transaction id; false, outputs unchanged, for any other value.
bool stun_extract_xor_address(const str& value, const str& transaction_id, str& address, int& port);
void stun_append_attribute(stun_message& m, const str& value, int type);
