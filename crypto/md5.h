// MD5 (RFC 1321) in one shot and streaming, and the HTTP Digest response
// value built on it.
#pragma once

#include <cstdint>

#include "base/str.h"

struct md5_context {
    uint32_t state[4];
    uint32_t count[2];  // message length in bits, low word first
    uint8_t buffer[64];
};

void md5_init(md5_context& c);
void md5_update(md5_context& c, const str& data);
void md5_update_bytes(md5_context& c, const void* data, int length);
str md5_final(md5_context& c);
str md5_final_hex(md5_context& c);

str md5(const str& message);
str md5_hex(const str& message);

str digest_response(const str& nonce, const str& user, const str& realm, const str& password,
                    const str& method, const str& uri, const str& qop, const str& nc,
                    const str& cnonce);

// Lower-case hexadecimal of raw bytes, two digits per byte.
str digest_hex(const uint8_t* bytes, int length);
