// HMAC (RFC 2104) with a 64-byte block over MD5 and SHA-1, and P_MD5 and
// P_SHA-1 of the TLS 1.0 pseudo-random function.
#include "crypto/hmac.h"

#include <cstring>

#include "crypto/md5.h"
#include "crypto/sha1.h"

namespace {

// Pads of the key: the key (or its digest when longer than a block) padded
// with zeros to 64 bytes and XORed with 0x36 and 0x5C.
void make_pads(const uint8_t* key, int key_length, uint8_t* inner, uint8_t* outer) {
    memset(inner, 0, 64);
    if (key_length > 0) memcpy(inner, key, key_length);
    for (int i = 0; i < 64; i++) {
        outer[i] = inner[i] ^ 0x5c;
        inner[i] ^= 0x36;
    }
}

}  // namespace

void hmac_sha1_bytes(const str& key, const void* data, int length, unsigned char* out) {
    uint8_t k[20];
    const uint8_t* kp = reinterpret_cast<const uint8_t*>(str_data(key));
    int kl = str_length(key);
    if (kl > 64) {
        sha1_context c;
        sha1_init(c);
        sha1_update(c, kp, kl);
        sha1_final(c, k);
        kp = k;
        kl = 20;
    }
    uint8_t inner[64], outer[64];
    make_pads(kp, kl, inner, outer);
    sha1_context c;
    sha1_init(c);
    sha1_update(c, inner, 64);
    sha1_update(c, data, length);
    uint8_t digest[20];
    sha1_final(c, digest);
    sha1_init(c);
    sha1_update(c, outer, 64);
    sha1_update(c, digest, 20);
    sha1_final(c, out);
}

namespace {

void hmac_md5_bytes(const str& key, const uint8_t* data, int length, uint8_t* out) {
    str short_key = str_length(key) > 64 ? md5(key) : key;
    uint8_t inner[64], outer[64];
    make_pads(reinterpret_cast<const uint8_t*>(str_data(short_key)), str_length(short_key), inner,
              outer);
    md5_context c;
    md5_init(c);
    md5_update_bytes(c, inner, 64);
    md5_update_bytes(c, data, length);
    str digest = md5_final(c);
    md5_init(c);
    md5_update_bytes(c, outer, 64);
    md5_update(c, digest);
    str result = md5_final(c);
    memcpy(out, str_data(result), 16);
}

const uint8_t* bytes(const str& s) {
    return reinterpret_cast<const uint8_t*>(str_data(s));
}

}  // namespace

str hmac_sha1(const str& key, const str& data) {
    uint8_t out[20];
    hmac_sha1_bytes(key, bytes(data), str_length(data), out);
    return str(out, 20);
}

str hmac_md5(const str& key, const str& data) {
    uint8_t out[16];
    hmac_md5_bytes(key, bytes(data), str_length(data), out);
    return str(out, 16);
}

str p_sha1(const str& secret, const str& seed, int length) {
    str out;
    if (length <= 0) return out;
    str a = hmac_sha1(secret, seed);
    while (str_length(out) < length) {
        str_append(out, hmac_sha1(secret, a + seed));
        a = hmac_sha1(secret, a);
    }
    return out;
}

str p_md5(const str& secret, const str& seed, int length) {
    str out;
    if (length <= 0) return out;
    str a = hmac_md5(secret, seed);
    while (str_length(out) < length) {
        str_append(out, hmac_md5(secret, a + seed));
        a = hmac_md5(secret, a);
    }
    return out;
}
