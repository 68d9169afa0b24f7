// BER elements of the directory server.
#include "provisioning/ldap_ber.h"

// Splits BER elements off the front of a byte buffer and builds them again, with helpers for the
// integers inside. Received bytes go through ber_read_tlv, which tells a buffer that is still
// short from a length that is bad; nested elements go through ber_take, which treats both as
// failure. Output grows from the inside out: a value is encoded first and then wrapped by
// ber_write_tlv. Between calls, the only state is the caller's buffer.
ber_status ber_read_tlv(str& buffer, unsigned char& tag, str& value, int64_t limit) {
    int available = str_length(buffer);
    if (available < 2) return ber_status::incomplete;
    unsigned char form = str_char_at(buffer, 1);
    int64_t header = 2, length = form;
    if (form & 0x80) {
        int n = form & 0x7f;
        // Longer forms name lengths no request of this server can have.
        if (n > 4) return ber_status::malformed;
        header = 2 + n;
        if (available < header) return ber_status::incomplete;
        length = 0;
        for (int i = 0; i < n; i++)
            length = (length << 8) | str_char_at(buffer, 2 + i);
    }
    // Tested before availability, so an oversized element is refused from its header alone instead
    // of being collected first.
    if (header + length > limit) return ber_status::malformed;
    if (available < header + length) return ber_status::incomplete;
    tag = str_char_at(buffer, 0);
    value = str_substr(buffer, int(header), int(length));
    buffer = str_from(buffer, int(header + length));
    return ber_status::complete;
}

bool ber_take(str& buffer, unsigned char& tag, str& value) {
    return ber_read_tlv(buffer, tag, value, str_length(buffer)) == ber_status::complete;
}

str ber_write_tlv(unsigned char tag, const str& value) {
    uint32_t n = uint32_t(str_length(value));
    // Tag, 0x84 and four length bytes make the longest head. A value of 300 bytes gets 0x82 0x01
    // 0x2c.
    unsigned char head[6];
    int used = 0;
    head[used++] = tag;
    if (n < 128) {
        head[used++] = (unsigned char)n;
    } else if (n < 256) {
        head[used++] = 0x81;
        head[used++] = (unsigned char)n;
    } else if (n < 65536) {
        head[used++] = 0x82;
        head[used++] = (unsigned char)(n >> 8);
        head[used++] = (unsigned char)n;
    } else {
        head[used++] = 0x84;
        for (int shift = 24; shift >= 0; shift -= 8)
            head[used++] = (unsigned char)(n >> shift);
    }
    str out;
    str_append_bytes(out, head, used);
    str_append(out, value);
    return out;
}

int64_t ber_message_id(const str& value) {
    int n = str_length(value);
    if (n < 1 || n > 4 || (str_char_at(value, 0) & 0x80)) return -1;
    int64_t id = 0;
    for (int i = 0; i < n; i++)
        id = (id << 8) | str_char_at(value, i);
    return id;
}

str ber_integer(int64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[7 - i] = (unsigned char)(uint64_t(value) >> (8 * i));
    // 128 becomes 00 80, because 80 alone would read as -128. Zero keeps one byte, as start stops
    // at 7.
    int start = 0;
    // A leading byte goes when the next one carries the same sign.
    while (start < 7 && ((bytes[start] == 0 && !(bytes[start + 1] & 0x80)) ||
                         (bytes[start] == 0xff && (bytes[start + 1] & 0x80))))
        start++;
    str out;
    str_append_bytes(out, bytes + start, 8 - start);
    return out;
}

uint64_t ber_unsigned(const str& value) {
    if (str_length(value) > 8) return UINT64_MAX;
    uint64_t n = 0;
    for (int i = 0; i < str_length(value); i++)
        n = (n << 8) | str_char_at(value, i);
    return n;
}
