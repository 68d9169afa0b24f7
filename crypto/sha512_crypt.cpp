// SHA-crypt with SHA-512: the "$6$" hash of a password and a salt.
#include "crypto/sha512_crypt.h"

#include <cstring>

#include "base/random.h"
#include "crypto/sha512.h"

namespace {

// The position of a character is the six-bit value it stands for, so '.' is 0 and 'z' is 63;
// reordering them would change every hash. There is no '$' here, so a salt drawn from this set
// cannot be cut short by the parser.
const char crypt_alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const int default_rounds = 5000;

// Relies on sha512_final leaving c ready for the next message, which is why sha512_crypt calls
// sha512_init once for all its digests. out needs room for 64 bytes.
void digest_into(sha512_context& c, uint8_t* out) {
    str d = sha512_final(c);
    memcpy(out, str_data(d), 64);
    memset(str_data_writable(d), 0, 64);  // leave no copy of the digest in the pool
}

}  // namespace

str crypt_encode_24bit(unsigned char b2, unsigned char b1, unsigned char b0, int n) {
    // The low six bits go out first: bytes 0, 0, 1 with n = 2 give w = 1 and the text "/.".
    unsigned w = unsigned(b2) << 16 | unsigned(b1) << 8 | b0;
    str out;
    for (int i = 0; i < n; i++) {
        str_append_char(out, crypt_alphabet[w & 63]);
        w >>= 6;
    }
    return out;
}

str sha512_crypt(const str& password, const str& setting) {
    str rest = setting;
    if (str_length(rest) >= 3 && str_equals_bytes(str_left(rest, 3), "$6$", 3))
        rest = str_from(rest, 3);
    int rounds = default_rounds;
    bool rounds_given = false;
    if (str_length(rest) >= 7 && str_equals_bytes(str_left(rest, 7), "rounds=", 7)) {
        rest = str_from(rest, 7);
        int dollar = str_find(rest, str("$"));
        if (dollar >= 0) {
            str number = str_left(rest, dollar);
            rest = str_from(rest, dollar + 1);
            int value = str_length(number) <= 10 ? str_to_int(number) : 0;
            if (value >= 1000 && value <= 999999999) {
                rounds = value;
                // Remembered so that an explicit count, even 5000, is written back into the result
                // and a later check runs with the same setting.
                rounds_given = true;
            }
        }
    }
    // A whole earlier result has its hash behind the salt; cutting at the '$' drops it, which lets
    // check_password_hash pass the stored text as the setting.
    int end = str_find(rest, str("$"));
    str salt = str_left(end >= 0 ? str_left(rest, end) : rest, 16);

    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_data(password));
    const uint8_t* s = reinterpret_cast<const uint8_t*>(str_data(salt));
    int plen = str_length(password);
    int slen = str_length(salt);

    sha512_context ctx;
    sha512_init(ctx);
    uint8_t b[64], c[64], dp[64], ds[64];
    sha512_update_bytes(ctx, p, plen);
    sha512_update_bytes(ctx, s, slen);
    sha512_update_bytes(ctx, p, plen);
    digest_into(ctx, b);

    sha512_update_bytes(ctx, p, plen);
    sha512_update_bytes(ctx, s, slen);
    int left = plen;
    // Feeds plen bytes of b in all: 150 goes in as 64, 64 and 22, while exactly 64 skips the loop.
    for (; left > 64; left -= 64)
        sha512_update_bytes(ctx, b, 64);
    sha512_update_bytes(ctx, b, left);
    // Walks the bits of the length from the lowest up: plen = 6 feeds the password, then b twice.
    for (int bits = plen; bits > 0; bits >>= 1) {
        if (bits & 1)
            sha512_update_bytes(ctx, b, 64);
        else
            sha512_update_bytes(ctx, p, plen);
    }
    digest_into(ctx, c);

    for (int i = 0; i < plen; i++)
        sha512_update_bytes(ctx, p, plen);
    digest_into(ctx, dp);
    str p_sequence(static_cast<const char*>(nullptr), plen);
    uint8_t* ps = reinterpret_cast<uint8_t*>(str_data_writable(p_sequence));
    for (int i = 0; i < plen; i++)
        ps[i] = dp[i % 64];

    // The first byte of c sets the count, 16 to 271 times, so this has to run before the rounds
    // overwrite c.
    for (int i = 0; i < 16 + c[0]; i++)
        sha512_update_bytes(ctx, s, slen);
    digest_into(ctx, ds);

    // Each round hashes the c of the round before. Round 0 feeds c, ps; round 1 feeds ps, ds, ps,
    // c.
    for (int i = 0; i < rounds; i++) {
        if (i & 1)
            sha512_update_bytes(ctx, ps, plen);
        else
            sha512_update_bytes(ctx, c, 64);
        if (i % 3) sha512_update_bytes(ctx, ds, slen);
        if (i % 7) sha512_update_bytes(ctx, ps, plen);
        if (i & 1)
            sha512_update_bytes(ctx, c, 64);
        else
            sha512_update_bytes(ctx, ps, plen);
        digest_into(ctx, c);
    }

    str out("$6$");
    if (rounds_given) str_append(out, str("rounds=") + str_from_int(rounds) + str("$"));
    str_append(out, salt);
    str_append_char(out, '$');
    for (int g = 0; g < 21; g++) {
        // Takes bytes 21 apart and rotates their order with g: g = 1 encodes bytes 22, 43, 1.
        uint8_t i = c[g], j = c[g + 21], k = c[g + 42];
        if (g % 3 == 0)
            str_append(out, crypt_encode_24bit(i, j, k, 4));
        else if (g % 3 == 1)
            str_append(out, crypt_encode_24bit(j, k, i, 4));
        else
            str_append(out, crypt_encode_24bit(k, i, j, 4));
    }
    // Byte 63 is left over and gives two characters, so the hash text is 21 * 4 + 2 = 86 long.
    str_append(out, crypt_encode_24bit(0, 0, c[63], 2));

    memset(b, 0, sizeof b);
    memset(c, 0, sizeof c);
    memset(dp, 0, sizeof dp);
    memset(ds, 0, sizeof ds);
    if (plen) memset(ps, 0, plen);
    return out;
}

str make_password_hash(const str& password) {
    str salt;
    // Sixteen is also the most that sha512_crypt keeps of a salt.
    for (int i = 0; i < 16; i++)
        str_append_char(salt, crypt_alphabet[random_range(0, 64)]);
    return sha512_crypt(password, str("$6$") + salt);
}

bool check_password_hash(const str& password, const str& stored) {
    if (str_length(stored) < 3 || !str_equals_bytes(str_left(stored, 3), "$6$", 3)) return false;
    str computed = sha512_crypt(password, stored);
    if (str_length(computed) != str_length(stored)) return false;
    const char* a = str_data(computed);
    const char* b = str_data(stored);
    // Differences are gathered over the whole length with no early exit, so the time does not tell
    // where the first mismatch lies.
    unsigned char diff = 0;
    for (int i = 0; i < str_length(stored); i++)
        diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}
