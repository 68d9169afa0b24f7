// MD5 message digest (RFC 1321) and the HTTP Digest response (RFC 2617).
#include "crypto/md5.h"

#include <cstring>

namespace {

const uint32_t md5_constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int md5_shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; md5_shifts stays
// within 4 to 23.
inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Runs 64 steps over one 64-byte block and adds the result to the state, so the digest depends on
// every earlier block and blocks must arrive in message order.
void md5_compress(uint32_t* state, const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
        const uint8_t* p = block + 4 * i;
        x[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round reads all 16 words once in its own order: here steps 16, 17 and 18 take
            // words 1, 6 and 11, while step 32 starts at word 5 and step 48 at word 0.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The old d is kept aside because a is still needed in the rotated sum below; assigning a
        // any earlier would lose it.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + md5_constants[i] + x[g], md5_shifts[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5_init(md5_context& c) {
    c.state[0] = 0x67452301;
    c.state[1] = 0xefcdab89;
    c.state[2] = 0x98badcfe;
    c.state[3] = 0x10325476;
    c.count[0] = c.count[1] = 0;
}

// Whole blocks are compressed at once and fewer than 64 bytes stay in the buffer for the next
// call, so a message may be cut into pieces anywhere without changing its digest. A length of zero
// or less changes nothing.
void md5_update_bytes(md5_context& c, const void* data, int length) {
    if (length <= 0) return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint32_t len = uint32_t(length);
    // The fill level of the buffer is not stored but derived from the bit count: after 70 bytes
    // count[0] is 560, and 560 / 8 mod 64 gives 6.
    uint32_t index = (c.count[0] >> 3) & 63;
    c.count[0] += len << 3;
    // Carry of the 64-bit bit count. The shift drops the top three bits of len, which the next
    // statement adds to the high word.
    if (c.count[0] < (len << 3)) c.count[1]++;
    c.count[1] += len >> 29;
    uint32_t part = 64 - index;
    uint32_t i = 0;
    if (len >= part) {
        memcpy(c.buffer + index, in, part);
        md5_compress(c.state, c.buffer);
        for (i = part; i + 63 < len; i += 64)
            md5_compress(c.state, in + i);
        index = 0;
    }
    memcpy(c.buffer + index, in + i, len - i);
}

void md5_update(md5_context& c, const str& data) {
    md5_update_bytes(c, str_data(data), str_length(data));
}

namespace {

// Appends the padding and the length, writes the 16 digest bytes and clears the context. Another
// message needs md5_init first, as digest_response does between its hashes.
void md5_finish(md5_context& c, uint8_t* digest) {
    // The length must be read before padding, since the update calls below advance count too.
    uint8_t bits[8];
    for (int i = 0; i < 8; i++)
        bits[i] = uint8_t(c.count[i / 4] >> (8 * (i % 4)));
    uint32_t index = (c.count[0] >> 3) & 63;
    // Fills up to byte 56 of a block, going into a further block when the 8 length bytes no longer
    // fit: 55 waiting bytes get 1 byte of padding, 56 get 64.
    uint32_t pad = index < 56 ? 56 - index : 120 - index;
    static const uint8_t padding[64] = {0x80};
    md5_update_bytes(c, padding, int(pad));
    md5_update_bytes(c, bits, 8);
    for (int i = 0; i < 16; i++)
        digest[i] = uint8_t(c.state[i / 4] >> (8 * (i % 4)));
    memset(&c, 0, sizeof c);
}

}  // namespace

str digest_hex(const uint8_t* bytes, int length) {
    static const char digits[] = "0123456789abcdef";
    str out(static_cast<const char*>(nullptr), 2 * length);
    char* o = str_data_writable(out);
    // High half of the byte first, so 0xa7 becomes "a7"; the loop fills all 2 * length characters
    // of out.
    for (int i = 0; i < length; i++) {
        o[2 * i] = digits[bytes[i] >> 4];
        o[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

str md5_final(md5_context& c) {
    uint8_t digest[16];
    md5_finish(c, digest);
    return str(digest, 16);
}

str md5_final_hex(md5_context& c) {
    uint8_t digest[16];
    md5_finish(c, digest);
    return digest_hex(digest, 16);
}

str md5(const str& message) {
    md5_context c;
    md5_init(c);
    md5_update(c, message);
    return md5_final(c);
}

str md5_hex(const str& message) {
    md5_context c;
    md5_init(c);
    md5_update(c, message);
    return md5_final_hex(c);
}

// Hashes user:realm:password and method:uri, then joins both results with the nonce in a third
// hash. The parts are fed in unchanged, so they must match byte for byte what the other side
// hashes, without the quotes of the header.
str digest_response(const str& nonce, const str& user, const str& realm, const str& password,
                    const str& method, const str& uri, const str& qop, const str& nc,
                    const str& cnonce) {
    const str colon(":");
    md5_context c;
    md5_init(c);
    md5_update(c, user);
    md5_update(c, colon);
    md5_update(c, realm);
    md5_update(c, colon);
    md5_update(c, password);
    // The lower-case hex text, not the 16 raw bytes, goes into the final hash; the same holds for
    // ha2.
    str ha1 = md5_final_hex(c);

    md5_init(c);
    md5_update(c, method);
    md5_update(c, colon);
    md5_update(c, uri);
    str ha2 = md5_final_hex(c);

    md5_init(c);
    md5_update(c, ha1);
    md5_update(c, colon);
    md5_update(c, nonce);
    md5_update(c, colon);
    // With a qop the hash covers ha1:nonce:nc:cnonce:qop:ha2, without one just ha1:nonce:ha2, the
    // older form; nc and cnonce are then ignored.
    if (!str_is_empty(qop)) {
        md5_update(c, nc);
        md5_update(c, colon);
        md5_update(c, cnonce);
        md5_update(c, colon);
        md5_update(c, qop);
        md5_update(c, colon);
    }
    md5_update(c, ha2);
    return md5_final_hex(c);
}
