// STUN messages (RFC 3489, and RFC 5389 with the magic cookie): parsing with
// every length checked, encoding with MESSAGE-INTEGRITY and FINGERPRINT.
#include "sip/stun.h"

#include <cstring>

#include "base/log.h"
#include "base/random.h"
#include "crypto/hmac.h"
#include "sip/crc32.h"

namespace {

const int slot_types[stun_attribute_slots] = {
    0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A,
    0x000B, 0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014,
    0x0015, 0x0020, 0x0024, 0x0025, 0x8022, 0x8028, 0x8029, 0x802A,
};

// The order in which encoding writes the attributes it may write.
const int encode_order[] = {0x000F, 0x0001, 0x0020, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006,
                            0x0007, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x0010,
                            0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x8029, 0x8022};

const int use_candidate = 0x0025;
const int message_integrity = 0x0008;
const int fingerprint = 0x8028;
const uint32_t fingerprint_xor = 0x5354554E;

uint32_t be16(const unsigned char* p) {
    return uint32_t(p[0]) << 8 | p[1];
}

void put_be16(str& out, uint32_t v) {
    str_append_char(out, (v >> 8) & 0xff);
    str_append_char(out, v & 0xff);
}

void set_length_field(str& bytes, int length) {
    str_set_char_at(bytes, 2, (unsigned char)(length >> 8));
    str_set_char_at(bytes, 3, (unsigned char)length);
}

str be32(uint32_t v) {
    return str_bytes((unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8),
                     (unsigned char)v);
}

bool same_bytes(const str& a, const str& b) {
    if (str_length(a) != str_length(b)) return false;
    const char* x = str_data(a);
    const char* y = str_data(b);
    unsigned diff = 0;
    for (int i = 0, n = str_length(a); i < n; i++)
        diff |= (unsigned char)(x[i] ^ y[i]);
    return diff == 0;
}

int header_length(const stun_message& m) {
    return m.rfc5389 ? 20 : 4 + str_length(m.transaction_id);
}

}  // namespace

int stun_attribute_slot(int type) {
    for (int i = 0; i < stun_attribute_slots; i++)
        if (slot_types[i] == type) return i;
    return -1;
}

str stun_get_attribute(const stun_message& m, int type) {
    int slot = stun_attribute_slot(type);
    return slot < 0 ? str() : m.attributes[slot];
}

void stun_set_attribute(stun_message& m, int type, const str& value) {
    int slot = stun_attribute_slot(type);
    if (slot >= 0) m.attributes[slot] = value;
}

stun_message::stun_message(int t, const str& id, bool mode)
    : type(t), transaction_id(id), rfc5389(mode), well_formed(true) {
    if (str_is_empty(transaction_id)) transaction_id = random_token(rfc5389 ? 12 : 16);
}

stun_message::stun_message(const str& data, bool mode)
    : type(0), rfc5389(mode), well_formed(false) {
    stun_message_parse(*this, data);
}

namespace {

// The most bytes RFC 5389 allows an attribute's value (section 15), 0 for
// no bound; address values hold an IPv4 or an IPv6 address.
int attribute_size_limit(int type) {
    switch (type) {
        case 0x0006:
            return 512;  // USERNAME
        case 0x0009:
            return 4 + 763;  // ERROR-CODE
        case 0x0014:
        case 0x0015:
        case 0x8022:
            return 763;  // REALM, NONCE, SOFTWARE
        case 0x0001:
        case 0x0020:
            return 20;
        case 0x0008:
            return 20;  // MESSAGE-INTEGRITY
        case 0x000A:
            return 2 * stun_max_unknown_types;
        case 0x0024:
        case 0x8028:
            return 4;
        case 0x8029:
        case 0x802A:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

// The length must count exactly the bytes that arrived after the header;
// a message that breaks a bound is kept with its type and id but no
// attributes.
void stun_message_parse(stun_message& m, const str& data) {
    m.bytes = data;
    m.well_formed = false;
    const unsigned char* d = (const unsigned char*)str_data(data);
    int size = str_length(data);
    if (size < 20) return;
    m.type = int(be16(d));
    int length = int(be16(d + 2));
    if (size != 20 + length || length % 4 != 0) return;
    int id_start = m.rfc5389 ? 8 : 4;
    m.transaction_id = str_substr(data, id_start, 20 - id_start);
    str values[stun_attribute_slots];
    str unknown;
    int count = 0;
    for (int at = 20; at < size;) {
        if (at + 4 > size || ++count > stun_max_attributes) return;
        int t = int(be16(d + at));
        int n = int(be16(d + at + 2));
        int limit = attribute_size_limit(t);
        if (n > size - at - 4 || (limit > 0 && n > limit)) return;
        str value = str_substr(data, at + 4, n);
        int slot = stun_attribute_slot(t);
        if (t == use_candidate) {
            values[slot] = str("use-candidate");
        } else if (slot >= 0) {
            values[slot] = value;
        } else {
            log_format(LOG_SIP, 8, "STUN: Unknown message attribute type %d", t);
            if (t < 0x8000 && str_length(unknown) < 2 * stun_max_unknown_types)
                put_be16(unknown, t);
        }
        at += 4 + ((n + 3) & ~3);
    }
    for (int i = 0; i < stun_attribute_slots; i++)
        m.attributes[i] = values[i];
    m.unknown_types = unknown;
    m.well_formed = true;
}

void stun_append_attribute(stun_message& m, const str& value, int type) {
    put_be16(m.bytes, type);
    put_be16(m.bytes, str_length(value));
    str_append(m.bytes, value);
    int pad = (4 - str_length(value) % 4) % 4;
    for (int i = 0; i < pad; i++)
        str_append_char(m.bytes, 0);
}

str stun_message_encode(stun_message& m) {
    m.bytes = str();
    put_be16(m.bytes, m.type);
    put_be16(m.bytes, 0);
    if (m.rfc5389) str_append(m.bytes, str_bytes(0x21, 0x12, 0xA4, 0x42));
    str_append(m.bytes, m.transaction_id);
    for (int type : encode_order) {
        const str& value = m.attributes[stun_attribute_slot(type)];
        if (!str_is_empty(value)) stun_append_attribute(m, value, type);
    }
    if (!str_is_empty(m.attributes[stun_attribute_slot(use_candidate)]))
        stun_append_attribute(m, str(), use_candidate);
    int header = header_length(m);
    if (!str_is_empty(m.integrity_key)) {
        set_length_field(m.bytes, str_length(m.bytes) - header + 24);
        stun_append_attribute(m, hmac_sha1(m.integrity_key, m.bytes), message_integrity);
    } else {
        set_length_field(m.bytes, str_length(m.bytes) - header);
    }
    if (str_equals_cstr(m.fingerprint_request, "true")) {
        set_length_field(m.bytes, str_length(m.bytes) - 20 + 8);
        stun_append_attribute(m, be32(crc32(m.bytes) ^ fingerprint_xor), fingerprint);
    }
    return m.bytes;
}

void stun_set_integrity_key(stun_message& m, const str& key) {
    m.integrity_key = key;
}

void stun_request_fingerprint(stun_message& m) {
    m.fingerprint_request = str("true");
}

bool stun_check_integrity(const stun_message& m, const str& key) {
    if (!m.well_formed) return false;
    int size = str_length(m.bytes);
    bool has_fingerprint = !str_is_empty(stun_get_attribute(m, fingerprint));
    int p = size - (has_fingerprint ? 32 : 24);
    if (p < 20) return false;
    const unsigned char* d = (const unsigned char*)str_data(m.bytes);
    if (int(be16(d + p)) != message_integrity || be16(d + p + 2) != 20) return false;
    str covered = str_left(m.bytes, p);
    set_length_field(covered, p - 20 + 24);
    return same_bytes(hmac_sha1(key, covered), str_substr(m.bytes, p + 4, 20));
}

bool stun_check_fingerprint(const stun_message& m) {
    if (!m.well_formed) return false;
    int size = str_length(m.bytes);
    int p = size - 8;
    if (p < 20) return false;
    const unsigned char* d = (const unsigned char*)str_data(m.bytes);
    if (int(be16(d + p)) != fingerprint || be16(d + p + 2) != 4) return false;
    return str_equals(be32(crc32(str_left(m.bytes, p)) ^ fingerprint_xor),
                      str_substr(m.bytes, p + 4, 4));
}

bool stun_has_magic_cookie(const str& bytes) {
    return str_length(bytes) > 7 && memcmp(str_data(bytes) + 4, "\x21\x12\xA4\x42", 4) == 0;
}

int stun_message_type(const str& bytes) {
    if (str_length(bytes) < 2) return 0;
    return int(be16((const unsigned char*)str_data(bytes)));
}

str stun_address_value(int family, const str& address, int port) {
    str out;
    str_append_char(out, 0);
    str_append_char(out, (unsigned char)family);
    put_be16(out, port);
    str_append(out, address);
    return out;
}

void stun_extract_address(const str& value, str& address, int& port) {
    if (str_length(value) != 8) {
        log_format(LOG_SIP, 2, "Cannot extract address (wrong size %d)", str_length(value));
        return;
    }
    const unsigned char* d = (const unsigned char*)str_data(value);
    if (d[1] != 1) {
        log_format(LOG_SIP, 2, "Cannot extract address (No IPv4 address)");
        return;
    }
    port = int(be16(d + 2));
    address = str_substr(value, 4, 4);
}

bool stun_extract_xor_address(const str& value, const str& transaction_id, str& address,
                              int& port) {
    const unsigned char* d = (const unsigned char*)str_data(value);
    int n = str_length(value);
    int size = n == 8 && d[1] == 1 ? 4 : n == 20 && d[1] == 2 ? 16 : 0;
    if (size == 0 || (size == 16 && str_length(transaction_id) != 12)) return false;
    // The key: the magic cookie, then (for IPv6) the transaction id.
    unsigned char key[16] = {0x21, 0x12, 0xA4, 0x42};
    if (size == 16) memcpy(key + 4, str_data(transaction_id), 12);
    unsigned char bytes[16];
    for (int i = 0; i < size; i++)
        bytes[i] = d[4 + i] ^ key[i];
    port = int(be16(d + 2) ^ 0x2112);
    address = str((const char*)bytes, size);
    return true;
}
