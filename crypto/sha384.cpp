// SHA-384 on top of the SHA-512 compression: other initial values and only
// the first six state words in the digest.
#include "crypto/sha384.h"

namespace {

const uint64_t initial_state[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
};

}  // namespace

void sha384_init(sha512_context& c) {
    sha512_init(c);
    for (int i = 0; i < 8; i++)
        c.state[i] = initial_state[i];
}

str sha384_final(sha512_context& c) {
    str digest = str_left(sha512_final(c), 48);
    sha384_init(c);
    return digest;
}

str sha384(const str& message) {
    sha512_context c;
    sha384_init(c);
    sha512_update(c, message);
    return sha384_final(c);
}
