// AES (FIPS-197) with 32-bit lookup tables, and its CBC and CFB-128 modes;
// CBC by the AES instructions where the processor has them.
// Round-key and state words hold bytes in memory order: byte 0 is the lowest.
#include "crypto/aes.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Set at compile time for x86 only; whether the processor at hand really has the instructions is
// asked at run time by aes_has_instructions.
#define AES_INSTRUCTIONS 1
#include <immintrin.h>
#else
#define AES_INSTRUCTIONS 0
#endif

namespace {

// These tables are computed by aes_build_tables, not stored as constants, so they hold zeros until
// the first aes_context is constructed.
uint8_t sbox[256];
uint8_t inv_sbox[256];
// Entry [t][x] is what byte x in row t of a column adds to the mixed output column: substitution
// and column mixing in one lookup. The "last" tables only substitute and put the byte at position
// t, because the final round has no column mixing.
uint32_t enc_table[4][256];
uint32_t enc_last[4][256];
uint32_t dec_table[4][256];
uint32_t dec_last[4][256];
uint32_t round_constants[59];
bool tables_built = false;

// Indexed by (key_words - 4) / 2, so key lengths of 4, 6 and 8 words give 0, 1 and 2.
const int rounds_by_size[3] = {10, 12, 14};

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined, so the table
// builder handles that case itself.
inline uint32_t rotl(uint32_t w, int n) {
    return (w << n) | (w >> (32 - n));
}

// Assembling the word byte by byte accepts any alignment and gives the same value on hosts of
// either byte order.
inline uint32_t load_word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_word(uint8_t* p, uint32_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

inline uint32_t sub_word(uint32_t w) {
    return uint32_t(sbox[w & 0xff]) | uint32_t(sbox[(w >> 8) & 0xff]) << 8 |
           uint32_t(sbox[(w >> 16) & 0xff]) << 16 | uint32_t(sbox[w >> 24]) << 24;
}

// Undoes the column mixing on one column, taking the products with 14, 11, 13 and 9 in GF(2^8).
// aes_set_decrypt_key applies it to round keys, not to data.
uint32_t inv_mix_column(uint32_t w) {
    uint8_t a[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    uint8_t r[4];
    for (int i = 0; i < 4; i++) {
        r[i] = gf256_mul(a[i], 14) ^ gf256_mul(a[(i + 1) & 3], 11) ^ gf256_mul(a[(i + 2) & 3], 13) ^
               gf256_mul(a[(i + 3) & 3], 9);
    }
    return load_word(r);
}

inline uint8_t b0(uint32_t w) {
    return uint8_t(w);
}
inline uint8_t b1(uint32_t w) {
    return uint8_t(w >> 8);
}
inline uint8_t b2(uint32_t w) {
    return uint8_t(w >> 16);
}
inline uint8_t b3(uint32_t w) {
    return uint8_t(w >> 24);
}

// Each state word is one column. The whole input is loaded before anything is stored, so in and
// out may be the same 16 bytes.
void encrypt_words(const aes_context& c, const uint8_t* in, uint8_t* out) {
    const uint32_t* rk = c.round_keys;
    uint32_t s0 = load_word(in) ^ rk[0];
    uint32_t s1 = load_word(in + 4) ^ rk[1];
    uint32_t s2 = load_word(in + 8) ^ rk[2];
    uint32_t s3 = load_word(in + 12) ^ rk[3];
    const uint32_t* t0 = enc_table[0];
    const uint32_t* t1 = enc_table[1];
    const uint32_t* t2 = enc_table[2];
    const uint32_t* t3 = enc_table[3];
    for (int r = 1; r < c.rounds; r++) {
        rk += 4;
        // Row shifting is done by the choice of column: row 1 comes from the next column, row 2
        // from two further on, row 3 from three. All four new columns are computed from the old
        // ones before s0 to s3 are overwritten.
        uint32_t n0 = t0[b0(s0)] ^ t1[b1(s1)] ^ t2[b2(s2)] ^ t3[b3(s3)] ^ rk[0];
        uint32_t n1 = t0[b0(s1)] ^ t1[b1(s2)] ^ t2[b2(s3)] ^ t3[b3(s0)] ^ rk[1];
        uint32_t n2 = t0[b0(s2)] ^ t1[b1(s3)] ^ t2[b2(s0)] ^ t3[b3(s1)] ^ rk[2];
        uint32_t n3 = t0[b0(s3)] ^ t1[b1(s0)] ^ t2[b2(s1)] ^ t3[b3(s2)] ^ rk[3];
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
    }
    rk += 4;
    const uint32_t* l0 = enc_last[0];
    const uint32_t* l1 = enc_last[1];
    const uint32_t* l2 = enc_last[2];
    const uint32_t* l3 = enc_last[3];
    store_word(out, l0[b0(s0)] ^ l1[b1(s1)] ^ l2[b2(s2)] ^ l3[b3(s3)] ^ rk[0]);
    store_word(out + 4, l0[b0(s1)] ^ l1[b1(s2)] ^ l2[b2(s3)] ^ l3[b3(s0)] ^ rk[1]);
    store_word(out + 8, l0[b0(s2)] ^ l1[b1(s3)] ^ l2[b2(s0)] ^ l3[b3(s1)] ^ rk[2]);
    store_word(out + 12, l0[b0(s3)] ^ l1[b1(s0)] ^ l2[b2(s1)] ^ l3[b3(s2)] ^ rk[3]);
}

// Same shape as encrypt_words, but rows shift the other way (row 1 comes from the previous
// column). It walks the round keys forwards too, so it needs the reversed and transformed schedule
// that aes_set_decrypt_key leaves in CBC mode.
void decrypt_words(const aes_context& c, const uint8_t* in, uint8_t* out) {
    const uint32_t* rk = c.round_keys;
    uint32_t s0 = load_word(in) ^ rk[0];
    uint32_t s1 = load_word(in + 4) ^ rk[1];
    uint32_t s2 = load_word(in + 8) ^ rk[2];
    uint32_t s3 = load_word(in + 12) ^ rk[3];
    const uint32_t* t0 = dec_table[0];
    const uint32_t* t1 = dec_table[1];
    const uint32_t* t2 = dec_table[2];
    const uint32_t* t3 = dec_table[3];
    for (int r = 1; r < c.rounds; r++) {
        rk += 4;
        uint32_t n0 = t0[b0(s0)] ^ t1[b1(s3)] ^ t2[b2(s2)] ^ t3[b3(s1)] ^ rk[0];
        uint32_t n1 = t0[b0(s1)] ^ t1[b1(s0)] ^ t2[b2(s3)] ^ t3[b3(s2)] ^ rk[1];
        uint32_t n2 = t0[b0(s2)] ^ t1[b1(s1)] ^ t2[b2(s0)] ^ t3[b3(s3)] ^ rk[2];
        uint32_t n3 = t0[b0(s3)] ^ t1[b1(s2)] ^ t2[b2(s1)] ^ t3[b3(s0)] ^ rk[3];
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
    }
    rk += 4;
    const uint32_t* l0 = dec_last[0];
    const uint32_t* l1 = dec_last[1];
    const uint32_t* l2 = dec_last[2];
    const uint32_t* l3 = dec_last[3];
    store_word(out, l0[b0(s0)] ^ l1[b1(s3)] ^ l2[b2(s2)] ^ l3[b3(s1)] ^ rk[0]);
    store_word(out + 4, l0[b0(s1)] ^ l1[b1(s0)] ^ l2[b2(s3)] ^ l3[b3(s2)] ^ rk[1]);
    store_word(out + 8, l0[b0(s2)] ^ l1[b1(s1)] ^ l2[b2(s0)] ^ l3[b3(s3)] ^ rk[2]);
    store_word(out + 12, l0[b0(s3)] ^ l1[b1(s2)] ^ l2[b2(s1)] ^ l3[b3(s0)] ^ rk[3]);
}

// Tests the size chosen in aes_setup, which leaves both counts at 0 for an unsupported one; it
// does not look at the round keys themselves.
bool has_valid_key(const aes_context& c) {
    return c.rounds != 0 && c.key_words != 0;
}

// The chaining value as a 16-byte array; a short one counts as zero-padded.
void load_iv(const aes_context& c, uint8_t* v) {
    memset(v, 0, 16);
    int n = str_length(c.iv);
    memcpy(v, str_data(c.iv), n < 16 ? n : 16);
}

#if AES_INSTRUCTIONS

// The round keys are held in the byte order the instructions take; returns
// the round count.
__attribute__((target("sse2"))) inline int load_round_keys(const aes_context& c, __m128i* rk) {
    // round_keys is an array of 32-bit words with no promise of 16-byte alignment, hence the
    // unaligned loads.
    const __m128i* keys = reinterpret_cast<const __m128i*>(c.round_keys);
    for (int r = 0; r <= c.rounds; r++)
        rk[r] = _mm_loadu_si128(keys + r);
    return c.rounds;
}

__attribute__((target("aes,sse2"))) void cbc_encrypt_ni(const aes_context& c, uint8_t* iv,
                                                        const uint8_t* in, uint8_t* out,
                                                        int count) {
    // Room for the largest schedule: 14 rounds plus the initial key.
    __m128i rk[15];
    int rounds = load_round_keys(c, rk);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    // Each block needs the ciphertext of the one before it, so encryption has to go one block at a
    // time.
    for (int i = 0; i < count; i++) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        b = _mm_xor_si128(_mm_xor_si128(b, v), rk[0]);
        for (int r = 1; r < rounds; r++)
            b = _mm_aesenc_si128(b, rk[r]);
        v = _mm_aesenclast_si128(b, rk[rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v);
    }
    // The last ciphertext block goes back to the caller, so a following call continues the same
    // chain.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), v);
}

// Decryption does not chain through the cipher, so four blocks go through
// the rounds together and their instructions overlap.
__attribute__((target("aes,sse2"))) void cbc_decrypt_ni(const aes_context& c, uint8_t* iv,
                                                        const uint8_t* in, uint8_t* out,
                                                        int count) {
    __m128i rk[15];
    int rounds = load_round_keys(c, rk);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    const __m128i* src = reinterpret_cast<const __m128i*>(in);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    int i = 0;
    // Takes groups of four while they fit; with count 10, blocks 0 to 7 go here and the last two
    // through the loop below.
    for (; i + 4 <= count; i += 4) {
        // All four ciphertext blocks are kept in registers before any output is stored: they are
        // needed again for chaining, and in and out may be the same buffer.
        __m128i c0 = _mm_loadu_si128(src + i), c1 = _mm_loadu_si128(src + i + 1);
        __m128i c2 = _mm_loadu_si128(src + i + 2), c3 = _mm_loadu_si128(src + i + 3);
        __m128i b0 = _mm_xor_si128(c0, rk[0]), b1 = _mm_xor_si128(c1, rk[0]);
        __m128i b2 = _mm_xor_si128(c2, rk[0]), b3 = _mm_xor_si128(c3, rk[0]);
        for (int r = 1; r < rounds; r++) {
            // This instruction undoes the column mixing before it adds the key, so the inner round
            // keys must have gone through inv_mix_column.
            b0 = _mm_aesdec_si128(b0, rk[r]);
            b1 = _mm_aesdec_si128(b1, rk[r]);
            b2 = _mm_aesdec_si128(b2, rk[r]);
            b3 = _mm_aesdec_si128(b3, rk[r]);
        }
        b0 = _mm_aesdeclast_si128(b0, rk[rounds]);
        b1 = _mm_aesdeclast_si128(b1, rk[rounds]);
        b2 = _mm_aesdeclast_si128(b2, rk[rounds]);
        b3 = _mm_aesdeclast_si128(b3, rk[rounds]);
        // The first block of the group is chained with the last ciphertext of the previous group
        // (or the initial value), the others with their neighbour inside the group.
        _mm_storeu_si128(dst + i, _mm_xor_si128(b0, v));
        _mm_storeu_si128(dst + i + 1, _mm_xor_si128(b1, c0));
        _mm_storeu_si128(dst + i + 2, _mm_xor_si128(b2, c1));
        _mm_storeu_si128(dst + i + 3, _mm_xor_si128(b3, c2));
        v = c3;
    }
    for (; i < count; i++) {
        __m128i ci = _mm_loadu_si128(src + i);
        __m128i b = _mm_xor_si128(ci, rk[0]);
        for (int r = 1; r < rounds; r++)
            b = _mm_aesdec_si128(b, rk[r]);
        _mm_storeu_si128(dst + i, _mm_xor_si128(_mm_aesdeclast_si128(b, rk[rounds]), v));
        v = ci;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), v);
}

#endif

}  // namespace

// Multiplies in GF(2^8) by shift and add, reducing with 0x1b whenever a bit leaves the top. For
// example 0x80 times 2 shifts to 0 and becomes 0x1b.
uint8_t gf256_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++) {
        if (b & 1) r ^= a;
        // The top bit must be read before the shift, since the cast back to 8 bits drops it.
        bool high = a & 0x80;
        a = uint8_t(a << 1);
        if (high) a ^= 0x1b;
        b >>= 1;
    }
    return r;
}

// The steps depend on each other: inverses give the S-box, the S-box gives its inverse, and both
// feed the round tables.
void aes_build_tables() {
    uint8_t inv[256];
    // Zero has no inverse and is mapped to itself, which makes sbox[0] equal to 0x63.
    inv[0] = 0;
    for (int x = 1; x < 256; x++) {
        for (int y = 1; y < 256; y++) {
            // Found by trial; each non-zero x has exactly one such y, so the search can stop at
            // the first.
            if (gf256_mul(uint8_t(x), uint8_t(y)) == 1) {
                inv[x] = uint8_t(y);
                break;
            }
        }
    }
    // Output bit k is the parity of the inverse's bits picked by masks[k]. For x = 1 the inverse
    // is 1, the first five masks contain bit 0, so s is 0x1f and sbox[1] is 0x1f ^ 0x63 = 0x7c.
    static const uint8_t masks[8] = {0xf1, 0xe3, 0xc7, 0x8f, 0x1f, 0x3e, 0x7c, 0xf8};
    for (int x = 0; x < 256; x++) {
        uint8_t s = 0;
        for (int k = 0; k < 8; k++) {
            if (__builtin_parity(inv[x] & masks[k])) s |= uint8_t(1 << k);
        }
        sbox[x] = s ^ 0x63;
    }
    for (int x = 0; x < 256; x++)
        inv_sbox[sbox[x]] = uint8_t(x);
    round_constants[0] = 0;
    // Successive doublings in the field, starting at index 1: 1, 2, 4 up to 0x80 at index 8, then
    // 0x1b and 0x36.
    round_constants[1] = 1;
    for (int i = 2; i < 59; i++)
        round_constants[i] = gf256_mul(uint8_t(round_constants[i - 1]), 2);
    for (int x = 0; x < 256; x++) {
        uint8_t s = sbox[x];
        // The column-mixing factors for a byte in row 0. For x = 0, s is 0x63 and the bytes are c6
        // 63 63 a5, loaded as 0xa56363c6.
        uint8_t e[4] = {gf256_mul(s, 2), s, s, gf256_mul(s, 3)};
        uint32_t w = load_word(e);
        uint8_t is = inv_sbox[x];
        uint8_t d[4] = {gf256_mul(is, 14), gf256_mul(is, 9), gf256_mul(is, 13), gf256_mul(is, 11)};
        uint32_t v = load_word(d);
        for (int t = 0; t < 4; t++) {
            // The factors for row t are those of row 0 moved down t bytes, hence a rotation; t = 0
            // is kept away from rotl.
            enc_table[t][x] = t ? rotl(w, 8 * t) : w;
            enc_last[t][x] = uint32_t(s) << (8 * t);
            dec_table[t][x] = t ? rotl(v, 8 * t) : v;
            dec_last[t][x] = uint32_t(is) << (8 * t);
        }
    }
    tables_built = true;
}

aes_context::aes_context() : mode(0), block_words(0), key_words(0), rounds(0), round_keys{} {
    // Key expansion and both ciphers read the tables, so they must exist before any context is
    // used.
    if (!tables_built) aes_build_tables();
    aes_setup(*this, 128, 0);
}

// Choosing a size or mode does not touch the round keys or chaining value, so the key has to be
// set after this call. An unsupported size leaves the counts at 0, and the encrypt and decrypt
// calls then return an empty string.
void aes_setup(aes_context& c, int key_bits, uint32_t mode) {
    c.mode = mode;
    c.block_words = 0;
    c.key_words = 0;
    c.rounds = 0;
    if (key_bits == 128 || key_bits == 192 || key_bits == 256) {
        c.key_words = key_bits / 32;
        c.block_words = 4;
        c.rounds = rounds_by_size[(c.key_words - 4) / 2];
    }
}

// Reads 4 * key_words bytes from key and fills 44, 52 or 60 words for the three sizes. The result
// is the encryption schedule.
void aes_expand_key(aes_context& c, const uint8_t* key) {
    int nk = c.key_words;
    if (nk == 0) return;
    uint32_t* w = c.round_keys;
    for (int i = 0; i < nk; i++)
        w[i] = load_word(key + 4 * i);
    int total = 4 * (c.rounds + 1);
    for (int i = nk; i < total; i++) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            // With byte 0 lowest, rotating right by 8 bits is the standard's one-byte word
            // rotation, and the round constant lands in byte 0.
            temp = sub_word((temp >> 8) | (temp << 24)) ^ round_constants[i / nk];
        } else if (nk == 8 && i % 8 == 4) {
            // Only 256-bit keys have this extra substitution, halfway through each group of eight
            // words.
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
}

namespace {

// Key bytes beyond what the key size uses are ignored; missing ones count as
// zero, so a short key never reads past its buffer.
void set_key(aes_context& c, const str& key, const str& iv) {
    c.iv = str_left(iv, 16);
    uint8_t k[32] = {0};
    int n = str_length(key);
    // At most 32, the size of k, and 0 for an unsupported key size, in which case aes_expand_key
    // does nothing.
    int want = 4 * c.key_words;
    memcpy(k, str_data(key), n < want ? n : want);
    aes_expand_key(c, k);
    memset(k, 0, sizeof k);
}

}  // namespace

void aes_set_encrypt_key(aes_context& c, const str& key, const str& iv) {
    set_key(c, key, iv);
}

void aes_set_decrypt_key(aes_context& c, const str& key, const str& iv) {
    set_key(c, key, iv);
    // CFB runs the forward cipher in both directions, so its schedule must stay as expanded. The
    // mode therefore has to be chosen before the key is set.
    if (c.mode == 1 || !has_valid_key(c)) return;
    uint32_t* w = c.round_keys;
    // The first and last round keys are left out, because they are added where no column mixing
    // takes place.
    for (int i = 4; i < 4 * c.rounds; i++)
        w[i] = inv_mix_column(w[i]);
    // Reverses the order of the round keys, four words at a time. With 10 rounds, keys 0 to 4 swap
    // with 10 to 6 and key 5 stays.
    for (int j = 0; j < c.rounds / 2; j++) {
        for (int k = 0; k < 4; k++) {
            uint32_t t = w[4 * j + k];
            w[4 * j + k] = w[4 * (c.rounds - j) + k];
            w[4 * (c.rounds - j) + k] = t;
        }
    }
}

// Enciphers the first 16 bytes alone, without chaining and whatever the mode; lengths outside 16
// to 128 give an empty string.
str aes_encrypt_block(const aes_context& c, const str& block) {
    if (!has_valid_key(c) || str_length(block) < 16 || str_length(block) > 128) return str();
    uint8_t out[16];
    encrypt_words(c, reinterpret_cast<const uint8_t*>(str_data(block)), out);
    return str(out, 16);
}

// Needs a context prepared by aes_set_decrypt_key in mode 0, since decrypt_words reads the
// reversed schedule.
str aes_decrypt_block(const aes_context& c, const str& block) {
    if (!has_valid_key(c) || str_length(block) < 16 || str_length(block) > 128) return str();
    uint8_t out[16];
    decrypt_words(c, reinterpret_cast<const uint8_t*>(str_data(block)), out);
    return str(out, 16);
}

bool aes_has_instructions() {
#if AES_INSTRUCTIONS
    // The processor is asked once, on the first call, and the answer is kept.
    static const bool present = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return present;
#else
    return false;
#endif
}

void aes_cbc_encrypt_portable(const aes_context& c, uint8_t* iv, const uint8_t* in, uint8_t* out,
                              int count) {
    for (int b = 0; b < count; b++) {
        uint8_t x[16];
        for (int i = 0; i < 16; i++)
            x[i] = in[16 * b + i] ^ iv[i];
        // The ciphertext is written straight into iv, which makes it the chaining value for the
        // next block and, after the loop, the advanced value for the caller.
        encrypt_words(c, x, iv);
        memcpy(out + 16 * b, iv, 16);
    }
}

void aes_cbc_decrypt_portable(const aes_context& c, uint8_t* iv, const uint8_t* in, uint8_t* out,
                              int count) {
    for (int b = 0; b < count; b++) {
        uint8_t x[16], next[16];
        memcpy(next, in + 16 * b, 16);  // in and out may be the same buffer
        decrypt_words(c, next, x);
        for (int i = 0; i < 16; i++)
            out[16 * b + i] = x[i] ^ iv[i];
        memcpy(iv, next, 16);
    }
}

// Defined on all platforms so that callers need no conditional code; where the instructions are
// not compiled in, the table version does the work.
void aes_cbc_encrypt_instructions(const aes_context& c, uint8_t* iv, const uint8_t* in,
                                  uint8_t* out, int count) {
#if AES_INSTRUCTIONS
    cbc_encrypt_ni(c, iv, in, out, count);
#else
    aes_cbc_encrypt_portable(c, iv, in, out, count);
#endif
}

void aes_cbc_decrypt_instructions(const aes_context& c, uint8_t* iv, const uint8_t* in,
                                  uint8_t* out, int count) {
#if AES_INSTRUCTIONS
    cbc_decrypt_ni(c, iv, in, out, count);
#else
    aes_cbc_decrypt_portable(c, iv, in, out, count);
#endif
}

// Continues the chain from c.iv and stores the advanced value there, so data can be passed in
// successive calls. No padding is added: CBC handles whole blocks only, so 37 bytes give 32, while
// CFB gives all 37. When an empty string is returned, c.iv is unchanged.
str aes_encrypt(aes_context& c, const str& data) {
    int n = str_length(data);
    if (n == 0 || !has_valid_key(c) || c.mode > 1) return str();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(str_data(data));
    uint8_t v[16];
    load_iv(c, v);
    int out_length = c.mode == 0 ? n - n % 16 : n;
    if (out_length == 0) return str();
    str out(static_cast<const char*>(nullptr), out_length);
    uint8_t* o = reinterpret_cast<uint8_t*>(str_data_writable(out));
    if (c.mode == 0) {
        if (aes_has_instructions())
            aes_cbc_encrypt_instructions(c, v, in, o, n / 16);
        else
            aes_cbc_encrypt_portable(c, v, in, o, n / 16);
    } else {
        for (int pos = 0; pos < n; pos += 16) {
            uint8_t k[16];
            // CFB enciphers the chaining value and XORs the result onto the data, which is why a
            // short last block needs no padding.
            encrypt_words(c, v, k);
            int m = n - pos < 16 ? n - pos : 16;
            for (int i = 0; i < m; i++)
                o[pos + i] = in[pos + i] ^ k[i];
            // Only a full block of ciphertext becomes the next chaining value, so a CFB stream may
            // be split between calls only at multiples of 16 bytes.
            if (m == 16) memcpy(v, o + pos, 16);
        }
    }
    c.iv = str(v, 16);
    return out;
}

// Mirrors aes_encrypt, with the same lengths and chaining through c.iv. CBC needs the schedule
// from aes_set_decrypt_key.
str aes_decrypt(aes_context& c, const str& data) {
    int n = str_length(data);
    if (n == 0 || !has_valid_key(c) || c.mode > 1) return str();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(str_data(data));
    uint8_t v[16];
    load_iv(c, v);
    int out_length = c.mode == 0 ? n - n % 16 : n;
    if (out_length == 0) return str();
    str out(static_cast<const char*>(nullptr), out_length);
    uint8_t* o = reinterpret_cast<uint8_t*>(str_data_writable(out));
    if (c.mode == 0) {
        if (aes_has_instructions())
            aes_cbc_decrypt_instructions(c, v, in, o, n / 16);
        else
            aes_cbc_decrypt_portable(c, v, in, o, n / 16);
    } else {
        for (int pos = 0; pos < n; pos += 16) {
            uint8_t k[16];
            // Decryption also uses the forward cipher here, as it must reproduce the same key
            // stream.
            encrypt_words(c, v, k);
            int m = n - pos < 16 ? n - pos : 16;
            for (int i = 0; i < m; i++)
                o[pos + i] = in[pos + i] ^ k[i];
            // The feedback is the ciphertext, which is the input on this side and the output in
            // aes_encrypt.
            if (m == 16) memcpy(v, in + pos, 16);
        }
    }
    c.iv = str(v, 16);
    return out;
}
