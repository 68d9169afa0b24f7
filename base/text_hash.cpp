// SipHash-1-3 (one compression round per 8-byte word, three finalisation
// rounds), over the bytes as one stream.
#include "base/text_hash.h"

#include <cstring>

#include "base/random.h"

namespace {

// Turns bytes into 64 bits through a state seeded from one per-process key. Each text_hash
// overload builds a sip_state, calls add as often as needed and finish once. How the bytes are cut
// into add calls does not change the result, because leftover bytes wait in tail for the next
// call. Results differ between processes, so they are of no use outside the one that computed
// them.
struct hash_key {
    uint64_t k0, k1;
    hash_key() {
        uint64_t k[2];
        random_fill(k, sizeof k);
        k0 = k[0];
        k1 = k[1];
    }
};

const hash_key& process_key() {
    // Drawn on first use, and only once even when several threads hash at the same moment.
    static const hash_key key;
    return key;
}

inline uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct sip_state {
    uint64_t v0, v1, v2, v3;
    uint64_t tail = 0;  // bytes not yet forming a word, little-endian
    size_t length = 0;

    sip_state() {
        const hash_key& k = process_key();
        v0 = k.k0 ^ 0x736f6d6570736575ull;
        v1 = k.k1 ^ 0x646f72616e646f6dull;
        v2 = k.k0 ^ 0x6c7967656e657261ull;
        v3 = k.k1 ^ 0x7465646279746573ull;
    }
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void word(uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
    void add(const unsigned char* p, size_t n) {
        // Number of bytes already waiting in tail: after 13 bytes it is 5, so the next 3 complete
        // that word before whole words are taken directly from the input.
        size_t used = length & 7;
        length += n;
        while (n > 0 && used != 0) {
            tail |= uint64_t(*p++) << (8 * used);
            n--;
            if (++used == 8) {
                word(tail);
                tail = 0;
                used = 0;
            }
        }
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t m;
            // Copied because p may be unaligned.
            memcpy(&m, p, 8);
            word(m);
        }
        for (size_t i = 0; i < n; i++)
            tail |= uint64_t(p[i]) << (8 * i);
    }
    uint64_t finish() {
        // The tail holds at most 7 bytes, so the top byte is free for the length, which tells
        // apart texts differing only in trailing zero bytes.
        word(tail | (uint64_t(length & 0xff) << 56));
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

}  // namespace

uint64_t text_hash(const void* data, size_t length) {
    sip_state s;
    s.add(static_cast<const unsigned char*>(data), length);
    return s.finish();
}

uint64_t text_hash(const str& s) {
    return text_hash(str_data(s), size_t(str_length(s)));
}

uint64_t text_hash(std::initializer_list<const str*> pieces) {
    static const unsigned char separator = 0;
    sip_state s;
    for (const str* piece : pieces) {
        s.add(reinterpret_cast<const unsigned char*>(str_data(*piece)), size_t(str_length(*piece)));
        s.add(&separator, 1);
    }
    return s.finish();
}
