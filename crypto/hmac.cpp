// HMAC (RFC 2104) over MD5, SHA-1, SHA-256 and SHA-384, and the P_hash
// expansions of the TLS 1.0 and TLS 1.2 pseudo-random functions.
#include "crypto/hmac.h"

#include <cstring>

#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha384.h"

namespace {

// Pads of the key: the key (or its digest when longer than a block) padded
// with zeros to the block size and XORed with 0x36 and 0x5C.
void make_pads(const uint8_t* key, int key_length, uint8_t* inner, uint8_t* outer, int block = 64) {
    // The key must be no longer than block, or the copy would overrun the pads; callers hash
    // longer keys first. Both arrays need room for block bytes.
    memset(inner, 0, block);
    if (key_length > 0) memcpy(inner, key, key_length);
    for (int i = 0; i < block; i++) {
        // outer must be taken before inner is changed, while inner still holds the plain padded
        // key. A key byte 0x61 gives outer 0x3D and inner 0x57; a padding zero gives 0x5C and
        // 0x36.
        outer[i] = inner[i] ^ 0x5c;
        inner[i] ^= 0x36;
    }
}

// The SHA-2 forms, by their digest functions.
struct sha2_form {
    // Block size in bytes, which sets both the pad length and the longest key used without
    // hashing.
    int block;
    // Every function takes both contexts and uses the one of its own hash, so sha2_hmac needs a
    // single body for the two forms.
    void (*init)(sha256_context&, sha512_context&);
    void (*update)(sha256_context&, sha512_context&, const void*, int);
    str (*final)(sha256_context&, sha512_context&);
};

const sha2_form sha256_form = {
    64, [](sha256_context& a, sha512_context&) { sha256_init(a); },
    [](sha256_context& a, sha512_context&, const void* d, int n) { sha256_update_bytes(a, d, n); },
    [](sha256_context& a, sha512_context&) { return sha256_final(a); }};
// SHA-384 is SHA-512 with other starting values and a shortened digest, hence the shared update
// function and the block of 128 bytes.
const sha2_form sha384_form = {
    128, [](sha256_context&, sha512_context& b) { sha384_init(b); },
    [](sha256_context&, sha512_context& b, const void* d, int n) { sha512_update_bytes(b, d, n); },
    [](sha256_context&, sha512_context& b) { return sha384_final(b); }};

str sha2_hmac(const sha2_form& f, const str& key, const void* data, int length) {
    sha256_context a;
    sha512_context b;
    str short_key = key;
    // A key of exactly one block is used as it is. A key of 100 bytes is hashed for SHA-256 but
    // goes in directly for SHA-384.
    if (str_length(key) > f.block) {
        f.init(a, b);
        f.update(a, b, str_data(key), str_length(key));
        short_key = f.final(a, b);
    }
    // Sized for the larger block; SHA-256 fills and hashes only the first 64 bytes.
    uint8_t inner[128], outer[128];
    make_pads(reinterpret_cast<const uint8_t*>(str_data(short_key)), str_length(short_key), inner,
              outer, f.block);
    f.init(a, b);
    f.update(a, b, inner, f.block);
    f.update(a, b, data, length);
    str digest = f.final(a, b);
    // The contexts are started afresh for the outer hash, which is possible because the inner
    // digest is already held in its own string.
    f.init(a, b);
    f.update(a, b, outer, f.block);
    f.update(a, b, str_data(digest), str_length(digest));
    return f.final(a, b);
}

// P_hash of RFC 5246 section 5, exactly length bytes.
str sha2_p_hash(const sha2_form& f, const str& secret, const str& seed, int length) {
    str out;
    str a = seed;
    while (str_length(out) < length) {
        // a begins as the seed, which is A(0), so it is advanced before use: the first round
        // computes A(1) and hashes it with the seed.
        a = sha2_hmac(f, secret, str_data(a), str_length(a));
        str next = a + seed;
        str_append(out, sha2_hmac(f, secret, str_data(next), str_length(next)));
    }
    // Rounds give whole digests, so the surplus is cut: 48 bytes from SHA-256 take two rounds, 64
    // bytes, of which the last 16 are dropped.
    return str_left(out, length);
}

}  // namespace

// Hashes the two key pads once and keeps the resulting states. Many messages under one key can
// then start from copies of them, without hashing the pads again.
void hmac_sha1_prepare(hmac_sha1_pads& pads, const str& key) {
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
    sha1_init(pads.inner);
    sha1_update(pads.inner, inner, 64);
    sha1_init(pads.outer);
    sha1_update(pads.outer, outer, 64);
    memset(inner, 0, sizeof inner);
    memset(outer, 0, sizeof outer);
}

// inner must be a copy of pads.inner that has been fed the message; it is finalised here and
// cannot be continued. The outer state is copied, so pads stays usable for further messages. out
// needs room for 20 bytes.
void hmac_sha1_finish(const hmac_sha1_pads& pads, sha1_context& inner, unsigned char* out) {
    uint8_t digest[20];
    sha1_final(inner, digest);
    sha1_context c = pads.outer;
    sha1_update(c, digest, 20);
    sha1_final(c, out);
}

void hmac_sha1_bytes(const str& key, const void* data, int length, unsigned char* out) {
    hmac_sha1_pads pads;
    hmac_sha1_prepare(pads, key);
    sha1_context inner = pads.inner;
    sha1_update(inner, data, length);
    hmac_sha1_finish(pads, inner, out);
}

namespace {

void hmac_md5_bytes(const str& key, const uint8_t* data, int length, uint8_t* out) {
    // A key longer than the 64-byte block is replaced by its 16-byte digest, which make_pads then
    // fills up with zeros.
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

// Returns whole 20-byte digests, so the result can be longer than asked: 48 bytes take three
// rounds and give 60. A caller needing an exact length must cut it.
str p_sha1(const str& secret, const str& seed, int length) {
    str out;
    if (length <= 0) return out;
    str a = hmac_sha1(secret, seed);
    while (str_length(out) < length) {
        str_append(out, hmac_sha1(secret, a + seed));
        // Advanced after use, since a already held A(1) before the loop; the value computed in the
        // last round goes unused.
        a = hmac_sha1(secret, a);
    }
    return out;
}

// Works like p_sha1 with 16-byte digests. For 104 bytes this gives 112 where p_sha1 gives 120, so
// a caller combining the two may use only the first length bytes of each.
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

// The result is 32 bytes long; the SHA-384 form below gives 48.
str hmac_sha256(const str& key, const str& data) {
    return sha2_hmac(sha256_form, key, str_data(data), str_length(data));
}

str hmac_sha384(const str& key, const str& data) {
    return sha2_hmac(sha384_form, key, str_data(data), str_length(data));
}

// Unlike p_sha1 and p_md5, this and p_sha384 return no surplus bytes.
str p_sha256(const str& secret, const str& seed, int length) {
    return sha2_p_hash(sha256_form, secret, seed, length);
}

str p_sha384(const str& secret, const str& seed, int length) {
    return sha2_p_hash(sha384_form, secret, seed, length);
}
