// AES-CM keystream of RFC 3711 section 4.1.1 and the key derivation of
// section 4.3 (key derivation rate 0), on the processor's AES instructions
// where it has them and on table lookups otherwise. Caller holds
// srv_run_mutex for a context; the tables are written before the threads
// start.
#include "crypto/srtp_ctr.h"

#if defined(__x86_64__) || defined(__i386__)
// Only compiles the instruction path in; aes_ctr_has_instructions still decides at run time
// whether it is taken.
#define CTR_INSTRUCTIONS 1
#include <immintrin.h>
#else
#define CTR_INSTRUCTIONS 0
#endif

#include <cstring>
#include <mutex>

namespace {

// Filled by build_ctr_tables and only read afterwards. expand_key needs the S-box too, so even the
// instruction path depends on the tables being built.
uint8_t ctr_sbox[256];
uint32_t ctr_table[4][256];

// Multiplies by x in the AES field GF(2^8); a bit shifted out of the top is folded back with 0x1b,
// so 0x80 becomes 0x1b.
uint8_t double_byte(uint8_t x) {
    return uint8_t(x << 1) ^ ((x & 0x80) ? 0x1b : 0);
}

// Shift-and-add product in the same field, with XOR as the addition. For example 2 times 0x8d is 2
// ^ 8 ^ 0x10 ^ 0x1b = 1, so the two are inverses.
uint8_t multiply(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = double_byte(a);
        b >>= 1;
    }
    return r;
}

// Little-endian whatever the host is: byte 0 of a column sits in the low bits, and the shifts in
// CTR_COLUMN and CTR_LAST count on that.
inline uint32_t load_word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_word(uint8_t* p, uint32_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

// Writes the eleven round keys, 176 bytes, as plain bytes so that both the table code and the AES
// instructions can load them. rk must not overlap key.
void expand_key(const uint8_t* key, uint8_t* rk) {
    memcpy(rk, key, 16);
    uint8_t rcon = 1;
    for (int r = 1; r <= 10; r++) {
        uint8_t* prev = rk + 16 * (r - 1);
        uint8_t* next = rk + 16 * r;
        // The first word of each round key mixes in the last word of the one before, rotated by a
        // byte and sent through the S-box; the round constant touches byte 0 only.
        next[0] = ctr_sbox[prev[13]] ^ rcon ^ prev[0];
        next[1] = ctr_sbox[prev[14]] ^ prev[1];
        next[2] = ctr_sbox[prev[15]] ^ prev[2];
        next[3] = ctr_sbox[prev[12]] ^ prev[3];
        for (int i = 4; i < 16; i++)
            next[i] = next[i - 4] ^ prev[i];
        // Doubling in the field gives 1, 2, 4 up to 0x80, then 0x1b and 0x36 for the last two
        // rounds.
        rcon = double_byte(rcon);
    }
}

// One output column of a full round. Taking each byte from a different input column does the row
// shift, and the table entries already combine the S-box with the column mixing.
#define CTR_COLUMN(a, b, c, d, k)                                                                  \
    (ctr_table[0][(a)&0xff] ^ ctr_table[1][((b) >> 8) & 0xff] ^ ctr_table[2][((c) >> 16) & 0xff] ^ \
     ctr_table[3][(d) >> 24] ^ load_word(k))
// The last round of AES has no column mixing, so it uses the bare S-box; the round key is XORed in
// by the caller.
#define CTR_LAST(a, b, c, d)                                                     \
    (uint32_t(ctr_sbox[(a)&0xff]) | uint32_t(ctr_sbox[((b) >> 8) & 0xff]) << 8 | \
     uint32_t(ctr_sbox[((c) >> 16) & 0xff]) << 16 | uint32_t(ctr_sbox[(d) >> 24]) << 24)

void encrypt_block(const uint8_t* rk, const uint8_t* in, uint8_t* out) {
    uint32_t s0 = load_word(in) ^ load_word(rk);
    uint32_t s1 = load_word(in + 4) ^ load_word(rk + 4);
    uint32_t s2 = load_word(in + 8) ^ load_word(rk + 8);
    uint32_t s3 = load_word(in + 12) ^ load_word(rk + 12);
    for (int r = 1; r < 10; r++) {
        const uint8_t* k = rk + 16 * r;
        // All four new columns are computed from the old ones before any is replaced, since each
        // needs bytes of all four.
        uint32_t n0 = CTR_COLUMN(s0, s1, s2, s3, k);
        uint32_t n1 = CTR_COLUMN(s1, s2, s3, s0, k + 4);
        uint32_t n2 = CTR_COLUMN(s2, s3, s0, s1, k + 8);
        uint32_t n3 = CTR_COLUMN(s3, s0, s1, s2, k + 12);
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
    }
    const uint8_t* k = rk + 160;
    store_word(out, CTR_LAST(s0, s1, s2, s3) ^ load_word(k));
    store_word(out + 4, CTR_LAST(s1, s2, s3, s0) ^ load_word(k + 4));
    store_word(out + 8, CTR_LAST(s2, s3, s0, s1) ^ load_word(k + 8));
    store_word(out + 12, CTR_LAST(s3, s0, s1, s2) ^ load_word(k + 12));
}

// Byte 14 wraps without carrying into byte 13.
void next_counter(uint8_t* block) {
    // Sixteen bits of block counter give 65536 blocks, so from a zero counter the keystream
    // repeats after 1 MiB under one key and salt.
    if (++block[15] == 0) ++block[14];
}

// The context must already be keyed by aes_ctr_set_key with the master key and this same master
// salt: the round keys in c make the keystream, and byte 7 comes from c.cipher_salt. The final
// step replaces that key, so another derivation needs the master key set again first.
void derive(aes_ctr_context& c, const str& master_salt, int key_label, int salt_label,
            int auth_label) {
    memset(c.counter_block, 0, 16);
    int n = str_length(master_salt);
    memcpy(c.counter_block, str_data(master_salt), n < 14 ? n : 14);
    uint8_t salt7 = str_length(c.cipher_salt) > 7 ? str_char_at(c.cipher_salt, 7) : 0;
    struct {
        int label;
        str* target;
        int length;
    } steps[] = {{key_label, &c.session_key, 16},
                 {salt_label, &c.session_salt, 16},
                 {auth_label, &c.session_auth_key, 20}};
    for (auto& s : steps) {
        // The previous step advanced the counter, and each label's keystream has to start at block
        // 0.
        c.counter_block[14] = 0;
        c.counter_block[15] = 0;
        // The label is XORed into byte 7 of the salt. Starting from salt7 each time keeps the
        // labels from piling up on one another. Encrypting zeros then yields the bare keystream as
        // the key; the 20-byte one takes a block and a quarter.
        c.counter_block[7] = salt7 ^ uint8_t(s.label);
        *s.target = aes_ctr_crypt(c, str_repeat(char(0), s.length));
    }
    // From here on c encrypts with the session key, and its counter block holds the session salt.
    aes_ctr_set_key(c, c.session_key, c.session_salt);
}

#if CTR_INSTRUCTIONS

// The round keys are in the byte order the instructions take.
__attribute__((target("aes,sse2"))) inline __m128i encrypt_ni(const __m128i* rk, __m128i b) {
    b = _mm_xor_si128(b, _mm_loadu_si128(rk));
    for (int r = 1; r < 10; r++)
        b = _mm_aesenc_si128(b, _mm_loadu_si128(rk + r));
    return _mm_aesenclast_si128(b, _mm_loadu_si128(rk + 10));
}

// Four blocks at a time while at least 64 bytes remain, so that the
// instructions of independent blocks overlap; the counter advances as in
// the table code.
__attribute__((target("aes,sse2"))) void crypt_ni(aes_ctr_context& c, uint8_t* data, int length) {
    __m128i rk[11];
    for (int r = 0; r < 11; r++)
        rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.round_keys + 16 * r));
    uint8_t* block = c.counter_block;
    int pos = 0;
    while (length - pos >= 64) {
        __m128i b[4];
        for (int k = 0; k < 4; k++) {
            // The counter block is read before next_counter moves it, so b[k] belongs to counter +
            // k and the stream matches the one-block loop.
            b[k] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), rk[0]);
            next_counter(block);
        }
        for (int r = 1; r < 10; r++)
            for (int k = 0; k < 4; k++)
                b[k] = _mm_aesenc_si128(b[k], rk[r]);
        for (int k = 0; k < 4; k++) {
            __m128i* p = reinterpret_cast<__m128i*>(data + pos + 16 * k);
            __m128i stream = _mm_aesenclast_si128(b[k], rk[10]);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), stream));
        }
        pos += 64;
    }
    while (pos < length) {
        __m128i stream = encrypt_ni(rk, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
        next_counter(block);
        if (length - pos >= 16) {
            __m128i* p = reinterpret_cast<__m128i*>(data + pos);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), stream));
            pos += 16;
        } else {
            // A tail shorter than 16 bytes goes through the buffer so that nothing is read or
            // written past the end of data. It still uses up a whole counter value.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.keystream_block), stream);
            for (int i = 0; pos < length; i++)
                data[pos++] ^= c.keystream_block[i];
        }
    }
    c.keystream_left = 0;
}

#endif

// Computes the S-box and the round tables instead of storing them: the field inverse of each byte,
// then the affine step.
void build_ctr_tables() {
    uint8_t inv[256];
    inv[0] = 0;
    // A plain search is enough for a single run at start. Zero has no inverse and stands for
    // itself.
    for (int x = 1; x < 256; x++) {
        for (int y = 1; y < 256; y++) {
            if (multiply(uint8_t(x), uint8_t(y)) == 1) {
                inv[x] = uint8_t(y);
                break;
            }
        }
    }
    static const uint8_t columns[8] = {0x1f, 0x3e, 0x7c, 0xf8, 0xf1, 0xe3, 0xc7, 0x8f};
    for (int x = 0; x < 256; x++) {
        // Each set bit of the inverse XORs in one column. For x = 1 the inverse is 1, so s = 0x63
        // ^ 0x1f = 0x7c; then s2 = 0xf8 and s3 = 0x84.
        uint8_t s = 0x63;
        for (int k = 0; k < 8; k++) {
            if (inv[x] & (1 << k)) s ^= columns[k];
        }
        ctr_sbox[x] = s;
        uint8_t s2 = double_byte(s);
        uint8_t s3 = s2 ^ s;
        // The column-mixing factors 2, 1, 1, 3 for a byte in row 0; the next three are the same
        // bytes rotated for rows 1 to 3.
        uint8_t t0[4] = {s2, s, s, s3};
        uint8_t t1[4] = {s3, s2, s, s};
        uint8_t t2[4] = {s, s3, s2, s};
        uint8_t t3[4] = {s, s, s3, s2};
        ctr_table[0][x] = load_word(t0);
        ctr_table[1][x] = load_word(t1);
        ctr_table[2][x] = load_word(t2);
        ctr_table[3][x] = load_word(t3);
    }
}

}  // namespace

// Built once: start-up and the media thread both ask for the tables.
void aes_init_tables() {
    static std::once_flag built;
    std::call_once(built, build_ctr_tables);
}

aes_ctr_context::aes_ctr_context()
    : counter_block{}, keystream_block{}, keystream_left(0), round_keys{} {
    // Makes sure the S-box is there before any aes_ctr_set_key on this context can expand a key.
    aes_init_tables();
}

// Restarts the context: new round keys and a counter block rebuilt from the salt. Keys and salts
// shorter than 16 bytes are padded with zeros, longer ones are cut.
void aes_ctr_set_key(aes_ctr_context& c, const str& key, const str& salt) {
    c.cipher_salt = salt;
    c.cipher_key = key;
    memset(c.counter_block, 0, 16);
    int n = str_length(salt);
    memcpy(c.counter_block, str_data(salt), n < 16 ? n : 16);
    // A 16-byte salt has just filled these two bytes as well, but they belong to the block
    // counter, which has to begin at 0.
    c.counter_block[14] = 0;
    c.counter_block[15] = 0;
    uint8_t k[16] = {0};
    n = str_length(key);
    memcpy(k, str_data(key), n < 16 ? n : 16);
    expand_key(k, c.round_keys);
    memset(k, 0, sizeof k);
    c.keystream_left = 0;
}

void aes_ctr_crypt_bytes_portable(aes_ctr_context& c, uint8_t* data, int length) {
    int pos = 0;
    while (pos < length) {
        encrypt_block(c.round_keys, c.counter_block, c.keystream_block);
        next_counter(c.counter_block);
        // A short last block uses only part of its keystream; the counter has already moved on, so
        // the rest is dropped.
        int m = length - pos < 16 ? length - pos : 16;
        for (int i = 0; i < m; i++)
            data[pos + i] ^= c.keystream_block[i];
        pos += m;
    }
    c.keystream_left = 0;
}

bool aes_ctr_has_instructions() {
#if CTR_INSTRUCTIONS
    // The processor is asked once and the answer kept, as this is called for every packet.
    static const bool present = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return present;
#else
    return false;
#endif
}

void aes_ctr_crypt_bytes(aes_ctr_context& c, uint8_t* data, int length) {
#if CTR_INSTRUCTIONS
    if (aes_ctr_has_instructions()) {
        crypt_ni(c, data, length);
        return;
    }
#endif
    aes_ctr_crypt_bytes_portable(c, data, length);
}

str aes_ctr_crypt(aes_ctr_context& c, const str& data) {
    int n = str_length(data);
    if (n == 0) {
        c.keystream_left = 0;
        return str();
    }
    str out(str_data(data), n);
    // The in-place routine works on out, which leaves data as the caller passed it.
    aes_ctr_crypt_bytes(c, reinterpret_cast<uint8_t*>(str_data_writable(out)), n);
    return out;
}

// Labels of RFC 3711 in the order derive takes them: key 0, salt 2, authentication 1.
void srtp_derive_session_keys(aes_ctr_context& c, const str& master_salt) {
    derive(c, master_salt, 0, 2, 1);
}

// The same order for SRTCP: key 3, salt 5, authentication 4.
void srtcp_derive_session_keys(aes_ctr_context& c, const str& master_salt) {
    derive(c, master_salt, 3, 5, 4);
}
