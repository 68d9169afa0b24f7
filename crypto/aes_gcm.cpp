// AES-GCM: counter-mode encryption and the GHASH authenticator, with an
// AES-NI/PCLMUL path and a portable path over the table AES of aes.h.
#include "crypto/aes_gcm.h"

#if defined(__x86_64__) || defined(__i386__)
// The instruction path is compiled for x86, and each function in it names its instruction sets in
// a target attribute, so the choice between the paths can wait until run time.
#define GCM_INSTRUCTIONS 1
#include <immintrin.h>
#else
#define GCM_INSTRUCTIONS 0
#endif

#include <cstring>

// Read on every tag and counter pass, not stored in the context. gcm_set_key prepares both paths,
// so one context works with either setting.
bool gcm_use_hardware = true;

namespace {

bool cpu_has_instructions() {
#if GCM_INSTRUCTIONS
    static const bool present = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
                                __builtin_cpu_supports("sse4.1");
    return present;
#else
    return false;
#endif
}

inline bool hardware() {
    return gcm_use_hardware && cpu_has_instructions();
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

inline void store64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; i--) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

// ---- portable path ----

void encrypt_block_portable(const aes_context& c, const uint8_t* in, uint8_t* out) {
    str r = aes_encrypt_block(c, str(in, 16));
    memcpy(out, str_data(r), 16);
}

// Y = Y * H in GF(2^128) with the bit order of GCM.
void gf_multiply(uint64_t& y_high, uint64_t& y_low, uint64_t h_high, uint64_t h_low) {
    // Shift-and-add multiplication: V starts as H and is multiplied by x each round, and Z
    // collects V for every set bit of Y. Y is replaced only after the loop, since its bits are
    // read until the last round.
    uint64_t z_high = 0, z_low = 0;
    uint64_t v_high = h_high, v_low = h_low;
    for (int i = 0; i < 128; i++) {
        // The coefficient of x^0 is the top bit of the high half. Round 0 therefore reads bit 63
        // of y_high, and round 64 reads bit 63 of y_low (127 - 64).
        uint64_t bit = i < 64 ? (y_high >> (63 - i)) & 1 : (y_low >> (127 - i)) & 1;
        // All ones or zero, so the same operations run whatever the bit is.
        uint64_t mask = 0 - bit;
        z_high ^= v_high & mask;
        z_low ^= v_low & mask;
        // In this bit order multiplying by x is a right shift. The bit that falls off stands for
        // x^128 and is folded back as 1 + x + x^2 + x^7, which is 0xe1 in the top byte.
        uint64_t lsb = 0 - (v_low & 1);
        v_low = (v_low >> 1) | (v_high << 63);
        v_high = (v_high >> 1) ^ (0xe100000000000000ULL & lsb);
    }
    y_high = z_high;
    y_low = z_low;
}

// Absorbs data into Y and pads a short last block with zeros, so each call starts on a block
// boundary: 20 bytes take two multiplications, the second over 4 bytes and 12 zeros. With length
// 0, Y is unchanged.
void ghash_portable(const gcm_context& c, uint64_t& y_high, uint64_t& y_low, const uint8_t* data,
                    int length) {
    while (length > 0) {
        uint8_t block[16] = {0};
        int n = length < 16 ? length : 16;
        memcpy(block, data, n);
        y_high ^= load64(block);
        y_low ^= load64(block + 8);
        gf_multiply(y_high, y_low, c.h_high, c.h_low);
        data += n;
        length -= n;
    }
}

// XORs the key stream onto data, starting with counter j0 + 1. The block for j0 itself is left for
// the tag; using it here would expose that mask.
void ctr_portable(const gcm_context& c, const uint8_t* j0, uint8_t* data, int length) {
    uint8_t counter[16];
    memcpy(counter, j0, 16);
    uint32_t n = uint32_t(counter[12]) << 24 | uint32_t(counter[13]) << 16 |
                 uint32_t(counter[14]) << 8 | counter[15];
    while (length > 0) {
        // Only the last four bytes count. The sum wraps at 2^32 without a carry into the 12 nonce
        // bytes.
        n++;
        counter[12] = uint8_t(n >> 24);
        counter[13] = uint8_t(n >> 16);
        counter[14] = uint8_t(n >> 8);
        counter[15] = uint8_t(n);
        uint8_t stream[16];
        encrypt_block_portable(c.aes, counter, stream);
        int k = length < 16 ? length : 16;
        for (int i = 0; i < k; i++)
            data[i] ^= stream[i];
        data += k;
        length -= k;
    }
}

// ---- AES-NI / PCLMUL path ----
#if GCM_INSTRUCTIONS

__attribute__((target("aes,sse2"))) inline __m128i encrypt_ni(const aes_context& c, __m128i b) {
    const __m128i* rk = reinterpret_cast<const __m128i*>(c.round_keys);
    b = _mm_xor_si128(b, _mm_loadu_si128(rk));
    for (int r = 1; r < c.rounds; r++)
        b = _mm_aesenc_si128(b, _mm_loadu_si128(rk + r));
    return _mm_aesenclast_si128(b, _mm_loadu_si128(rk + c.rounds));
}

// Carry-less product of two byte-reversed field elements as 256 bits.
__attribute__((target("pclmul,sse2"))) inline void clmul_parts(__m128i a, __m128i b, __m128i& lo,
                                                               __m128i& hi) {
    // Four 64-bit products as in schoolbook multiplication. The two crossed ones sit 64 bits up,
    // so their sum is split between the top of lo and the bottom of hi. There are no carries, so
    // callers may XOR the parts of several products together.
    lo = _mm_clmulepi64_si128(a, b, 0x00);
    __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
    hi = _mm_clmulepi64_si128(a, b, 0x11);
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
}

// The shift and reduction that the reflected bit order needs; linear, so a
// sum of products needs it once.
__attribute__((target("sse2"))) inline __m128i reduce_parts(__m128i lo, __m128i hi) {
    // Shift the 256-bit product left by one bit.
    __m128i lo_carry = _mm_srli_epi32(lo, 31);
    // SSE2 has no one-bit shift across 128 bits. The top bit of each 32-bit lane is saved here,
    // then moved up one lane and ORed back in below.
    __m128i hi_carry = _mm_srli_epi32(hi, 31);
    lo = _mm_slli_epi32(lo, 1);
    hi = _mm_slli_epi32(hi, 1);
    __m128i cross = _mm_srli_si128(lo_carry, 12);
    hi_carry = _mm_slli_si128(hi_carry, 4);
    lo_carry = _mm_slli_si128(lo_carry, 4);
    lo = _mm_or_si128(lo, lo_carry);
    hi = _mm_or_si128(hi, hi_carry);
    hi = _mm_or_si128(hi, cross);
    // Reduce modulo x^128 + x^7 + x^2 + x + 1.
    __m128i t = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)),
                              _mm_slli_epi32(lo, 25));
    // Three lanes of t belong to the second folding step, so they are saved before the next line
    // leaves only the lowest lane, moved to the top.
    __m128i t_high = _mm_srli_si128(t, 4);
    t = _mm_slli_si128(t, 12);
    lo = _mm_xor_si128(lo, t);
    // Right shifts by 1, 2 and 7 fold the x, x^2 and x^7 terms; the unshifted lo stands for the 1.
    __m128i u = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)),
                              _mm_srli_epi32(lo, 7));
    u = _mm_xor_si128(u, t_high);
    lo = _mm_xor_si128(lo, u);
    return _mm_xor_si128(hi, lo);
}

__attribute__((target("pclmul,sse2"))) inline __m128i gf_multiply_ni(__m128i a, __m128i b) {
    __m128i lo, hi;
    clmul_parts(a, b, lo, hi);
    return reduce_parts(lo, hi);
}

__attribute__((target("ssse3"))) inline __m128i reverse_bytes(__m128i v) {
    // _mm_set_epi8 lists the highest byte first, so byte 0 and byte 15 change places. The shuffle
    // is its own inverse, and tag_ni uses it in both directions.
    const __m128i mask = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(v, mask);
}

__attribute__((target("pclmul,ssse3"))) __m128i ghash_ni(__m128i y, __m128i h, const uint8_t* data,
                                                         int length) {
    // The powers cost three multiplications and are computed anew in each call, so shorter input
    // skips them.
    if (length >= 64) {
        // Four blocks per reduction: y = (y + x1) h^4 + x2 h^3 + x3 h^2 + x4 h.
        __m128i h2 = gf_multiply_ni(h, h);
        __m128i h3 = gf_multiply_ni(h2, h);
        __m128i h4 = gf_multiply_ni(h3, h);
        while (length >= 64) {
            const __m128i* p = reinterpret_cast<const __m128i*>(data);
            // Y joins the first block only. That is the block which four single steps would
            // multiply by h four times, and the fourth block just once.
            __m128i x1 = _mm_xor_si128(y, reverse_bytes(_mm_loadu_si128(p)));
            __m128i x2 = reverse_bytes(_mm_loadu_si128(p + 1));
            __m128i x3 = reverse_bytes(_mm_loadu_si128(p + 2));
            __m128i x4 = reverse_bytes(_mm_loadu_si128(p + 3));
            __m128i lo, hi, l2, h2p;
            clmul_parts(x1, h4, lo, hi);
            clmul_parts(x2, h3, l2, h2p);
            lo = _mm_xor_si128(lo, l2);
            hi = _mm_xor_si128(hi, h2p);
            clmul_parts(x3, h2, l2, h2p);
            lo = _mm_xor_si128(lo, l2);
            hi = _mm_xor_si128(hi, h2p);
            clmul_parts(x4, h, l2, h2p);
            lo = _mm_xor_si128(lo, l2);
            hi = _mm_xor_si128(hi, h2p);
            y = reduce_parts(lo, hi);
            data += 64;
            length -= 64;
        }
    }
    while (length >= 16) {
        __m128i x = reverse_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
        y = gf_multiply_ni(_mm_xor_si128(y, x), h);
        data += 16;
        length -= 16;
    }
    if (length > 0) {
        // The copy supplies the zero padding and keeps the 16-byte load from reading past the end
        // of data.
        uint8_t block[16] = {0};
        memcpy(block, data, length);
        __m128i x = reverse_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
        y = gf_multiply_ni(_mm_xor_si128(y, x), h);
    }
    return y;
}

// Counter block n of the message: the nonce and n big-endian.
__attribute__((target("sse4.1"))) inline __m128i counter_block(__m128i base, uint32_t n) {
    // Lane 3 is bytes 12 to 15, which x86 stores lowest byte first; the swap makes n = 1 come out
    // as 00 00 00 01.
    return _mm_insert_epi32(base, int(__builtin_bswap32(n)), 3);
}

__attribute__((target("aes,sse4.1"))) void ctr_ni(const gcm_context& c, const uint8_t* j0,
                                                  uint8_t* data, int length) {
    uint32_t n = uint32_t(j0[12]) << 24 | uint32_t(j0[13]) << 16 | uint32_t(j0[14]) << 8 | j0[15];
    __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j0));
    const __m128i* rk = reinterpret_cast<const __m128i*>(c.aes.round_keys);
    // Four blocks at a time keep the AES unit busy.
    while (length >= 64) {
        __m128i k = _mm_loadu_si128(rk);
        __m128i b0 = _mm_xor_si128(counter_block(base, n + 1), k);
        __m128i b1 = _mm_xor_si128(counter_block(base, n + 2), k);
        __m128i b2 = _mm_xor_si128(counter_block(base, n + 3), k);
        __m128i b3 = _mm_xor_si128(counter_block(base, n + 4), k);
        for (int r = 1; r < c.aes.rounds; r++) {
            k = _mm_loadu_si128(rk + r);
            b0 = _mm_aesenc_si128(b0, k);
            b1 = _mm_aesenc_si128(b1, k);
            b2 = _mm_aesenc_si128(b2, k);
            b3 = _mm_aesenc_si128(b3, k);
        }
        k = _mm_loadu_si128(rk + c.aes.rounds);
        __m128i* p = reinterpret_cast<__m128i*>(data);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), _mm_aesenclast_si128(b0, k)));
        _mm_storeu_si128(p + 1, _mm_xor_si128(_mm_loadu_si128(p + 1), _mm_aesenclast_si128(b1, k)));
        _mm_storeu_si128(p + 2, _mm_xor_si128(_mm_loadu_si128(p + 2), _mm_aesenclast_si128(b2, k)));
        _mm_storeu_si128(p + 3, _mm_xor_si128(_mm_loadu_si128(p + 3), _mm_aesenclast_si128(b3, k)));
        n += 4;
        data += 64;
        length -= 64;
    }
    while (length > 0) {
        n++;
        __m128i s = encrypt_ni(c.aes, counter_block(base, n));
        if (length >= 16) {
            __m128i* p = reinterpret_cast<__m128i*>(data);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), s));
            data += 16;
            length -= 16;
        } else {
            uint8_t stream[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(stream), s);
            for (int i = 0; i < length; i++)
                data[i] ^= stream[i];
            length = 0;
        }
    }
}

// The tag input: GHASH over the additional data, the ciphertext and their
// bit lengths, encrypted with the first counter block.
__attribute__((target("aes,pclmul,sse4.1"))) void tag_ni(const gcm_context& c, const uint8_t* j0,
                                                         const uint8_t* aad, int aad_length,
                                                         const uint8_t* data, int length,
                                                         uint8_t* tag) {
    // h_bytes reversed is the same value that the portable path holds in h_high and h_low.
    __m128i h = reverse_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.h_bytes)));
    __m128i y = _mm_setzero_si128();
    y = ghash_ni(y, h, aad, aad_length);
    y = ghash_ni(y, h, data, length);
    uint8_t lengths[16];
    // Widened before the multiplication, so the bit count cannot overflow an int: 20 bytes of
    // additional data are stored as 160.
    store64(lengths, uint64_t(aad_length) * 8);
    store64(lengths + 8, uint64_t(length) * 8);
    y = ghash_ni(y, h, lengths, 16);
    __m128i e = encrypt_ni(c.aes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(j0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tag), _mm_xor_si128(reverse_bytes(y), e));
}

#endif  // GCM_INSTRUCTIONS

// Must match tag_ni bit for bit, as a message sealed on one path may be opened on the other.
// Separate calls pad the additional data and the ciphertext each on its own.
void tag_portable(const gcm_context& c, const uint8_t* j0, const uint8_t* aad, int aad_length,
                  const uint8_t* data, int length, uint8_t* tag) {
    uint64_t y_high = 0, y_low = 0;
    ghash_portable(c, y_high, y_low, aad, aad_length);
    ghash_portable(c, y_high, y_low, data, length);
    uint8_t lengths[16];
    store64(lengths, uint64_t(aad_length) * 8);
    store64(lengths + 8, uint64_t(length) * 8);
    ghash_portable(c, y_high, y_low, lengths, 16);
    uint8_t e[16];
    encrypt_block_portable(c.aes, j0, e);
    store64(tag, y_high);
    store64(tag + 8, y_low);
    for (int i = 0; i < 16; i++)
        tag[i] ^= e[i];
}

// The data must be ciphertext: sealing calls this after apply_counter, opening before it.
void compute_tag(const gcm_context& c, const uint8_t* j0, const uint8_t* aad, int aad_length,
                 const uint8_t* data, int length, uint8_t* tag) {
#if GCM_INSTRUCTIONS
    if (hardware()) {
        tag_ni(c, j0, aad, aad_length, data, length, tag);
        return;
    }
#endif
    tag_portable(c, j0, aad, aad_length, data, length, tag);
}

void apply_counter(const gcm_context& c, const uint8_t* j0, uint8_t* data, int length) {
#if GCM_INSTRUCTIONS
    if (hardware()) {
        ctr_ni(c, j0, data, length);
        return;
    }
#endif
    ctr_portable(c, j0, data, length);
}

// Counter 1 is taken by the tag mask, so the first 16 bytes of a message are encrypted with
// counter 2.
void first_counter(const uint8_t* nonce, uint8_t* j0) {
    memcpy(j0, nonce, 12);
    j0[12] = 0;
    j0[13] = 0;
    j0[14] = 0;
    j0[15] = 1;
}

}  // namespace

void gcm_set_key(gcm_context& c, const str& key) {
    aes_setup(c.aes, str_length(key) == 32 ? 256 : 128, 0);
    aes_set_encrypt_key(c.aes, key, str_empty);
    uint8_t zero[16] = {0};
    // Needs the round keys from the call above. h_bytes serves tag_ni, and the two halves serve
    // gf_multiply.
    encrypt_block_portable(c.aes, zero, c.h_bytes);
    c.h_high = load64(c.h_bytes);
    c.h_low = load64(c.h_bytes + 8);
}

// Encryption comes first because the tag covers the ciphertext. A nonce must not be used twice
// with one key: both messages would get the same key stream.
void gcm_seal_bytes(const gcm_context& c, const uint8_t* nonce, const uint8_t* aad, int aad_length,
                    uint8_t* data, int length, uint8_t* tag) {
    uint8_t j0[16];
    first_counter(nonce, j0);
    apply_counter(c, j0, data, length);
    compute_tag(c, j0, aad, aad_length, data, length, tag);
}

bool gcm_open_bytes(const gcm_context& c, const uint8_t* nonce, const uint8_t* aad, int aad_length,
                    uint8_t* data, int length, const uint8_t* tag) {
    uint8_t j0[16];
    first_counter(nonce, j0);
    uint8_t expected[16];
    compute_tag(c, j0, aad, aad_length, data, length, expected);
    // Differences gather over all 16 bytes with no early exit, so the time does not tell how many
    // leading bytes matched.
    uint8_t difference = 0;
    for (int i = 0; i < 16; i++)
        difference |= uint8_t(expected[i] ^ tag[i]);
    if (difference != 0) return false;
    apply_counter(c, j0, data, length);
    return true;
}

str gcm_seal(const gcm_context& c, const str& nonce, const str& aad, const str& plain) {
    // An empty str marks failure. It cannot be taken for a sealed text, which has at least the 16
    // tag bytes.
    if (str_length(nonce) != 12) return str();
    int n = str_length(plain);
    str out(static_cast<const char*>(nullptr), n + 16);
    uint8_t* p = reinterpret_cast<uint8_t*>(str_data_writable(out));
    if (n > 0) memcpy(p, str_data(plain), n);
    gcm_seal_bytes(c, reinterpret_cast<const uint8_t*>(str_data(nonce)),
                   reinterpret_cast<const uint8_t*>(str_data(aad)), str_length(aad), p, n, p + n);
    return out;
}

bool gcm_open(const gcm_context& c, const str& nonce, const str& aad, const str& sealed,
              str& plain) {
    // Cleared before any check, so every failure leaves plain empty; plain must be a different
    // object from the inputs.
    str_clear(plain);
    // Negative for anything shorter than a tag. A sealed text of exactly 16 bytes is valid in form
    // and holds an empty message.
    int n = str_length(sealed) - 16;
    if (n < 0 || str_length(nonce) != 12) return false;
    str out(static_cast<const char*>(nullptr), n);
    uint8_t placeholder = 0;
    uint8_t* p = n > 0 ? reinterpret_cast<uint8_t*>(str_data_writable(out)) : &placeholder;
    if (n > 0) memcpy(p, str_data(sealed), n);
    const uint8_t* tag = reinterpret_cast<const uint8_t*>(str_data(sealed)) + n;
    if (!gcm_open_bytes(c, reinterpret_cast<const uint8_t*>(str_data(nonce)),
                        reinterpret_cast<const uint8_t*>(str_data(aad)), str_length(aad), p, n,
                        tag))
        return false;
    // Reached only after the tag matched, so a caller never sees unauthenticated plaintext.
    plain = out;
    return true;
}
