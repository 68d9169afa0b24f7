// RSA (PKCS#1): key set-up with Chinese-remainder values, the public and
// private operations, type-1 signatures and type-2 secrets.
#include "crypto/rsa.h"

#include <cstring>

#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "crypto/sha256.h"
#include "crypto/sha384.h"
#include "crypto/sha512.h"

namespace {

const int max_public_bits = 16384;

// Left-pads with zero bytes to length.
str pad_left(const str& s, int length) {
    int n = str_length(s);
    return n >= length ? s : str_repeat(char(0), length - n) + s;
}

bignum private_operation(const rsa_key& key, const bignum& x) {
    if (!is_zero(key.exponent_p) && !is_zero(key.exponent_q)) {
        bignum xp = mod_exp(x, key.exponent_p, key.prime_p);
        bignum xq = mod_exp(x, key.exponent_q, key.prime_q);
        return (xp * key.coefficient_q + xq * key.coefficient_p) % key.modulus;
    }
    return mod_exp(x, key.private_exponent, key.modulus);
}

// A new blinding pair (r^e mod n, r^-1 mod n) from a fresh random r; false
// when no inverse was found (r shares a factor with n).
bool make_blinding_pair(const rsa_key& key, bignum& r_e, bignum& r_inverse) {
    const bignum& n = key.modulus;
    int k = (bit_length(n) + 7) / 8;
    bool crt = !is_zero(key.exponent_p) && !is_zero(key.exponent_q);
    for (int attempt = 0; attempt < 4; attempt++) {
        bignum r = from_bytes(random_bytes(k + 8)) % n;
        // With the primes known, r^-1 comes from r^(p-2) mod p and r^(q-2)
        // mod q, which the exponentiation does far faster than Euclid.
        r_inverse = crt ? (mod_exp(r, key.prime_p - bignum(2), key.prime_p) * key.coefficient_q +
                           mod_exp(r, key.prime_q - bignum(2), key.prime_q) * key.coefficient_p) %
                              n
                        : mod_inverse(r, n);
        if (is_zero(r_inverse) || !equals_int(r * r_inverse % n, 1)) continue;
        r_e = mod_exp(r, key.public_exponent, n);
        return true;
    }
    return false;
}

}  // namespace

struct rsa_blinding {
    // Held only to take the pair and store its square.
    mutex lock{lock_rank_rsa_blinding};
    bignum r_e;  // both zero until the first private operation
    bignum r_inverse;
};

namespace {

// The pair for one private operation: the key's, which is squared for the
// next one (r^2 blinds as well as r, and the two halves stay each other's
// match), or a fresh one for a key without shared state. The lock is the
// key's own, so signatures with different keys never wait for each other,
// and it is held for two products, never for an exponentiation.
bool take_blinding_pair(const rsa_key& key, bignum& r_e, bignum& r_inverse) {
    rsa_blinding* b = key.blinding.get();
    if (!b) return make_blinding_pair(key, r_e, r_inverse);
    const bignum& n = key.modulus;
    mutex_lock(b->lock, "take_blinding_pair", 1);
    bool have = !is_zero(b->r_inverse);
    if (have) {
        r_e = b->r_e;
        r_inverse = b->r_inverse;
        b->r_e = r_e * r_e % n;
        b->r_inverse = r_inverse * r_inverse % n;
    }
    mutex_unlock(b->lock, "take_blinding_pair", 2);
    if (have) return true;
    // The first pair is made outside the lock; it serves this operation
    // and, squared, the next ones (a pair made meanwhile by another thread
    // gives way to it).
    if (!make_blinding_pair(key, r_e, r_inverse)) return false;
    bignum next_e = r_e * r_e % n, next_inverse = r_inverse * r_inverse % n;
    mutex_lock(b->lock, "take_blinding_pair", 3);
    b->r_e = next_e;
    b->r_inverse = next_inverse;
    mutex_unlock(b->lock, "take_blinding_pair", 4);
    return true;
}

// x^d mod n on a blinded value (x r^e, then times r^-1), for input a peer
// chose: the time of the reductions and the recombination then says nothing
// about that input and the key together.
bignum blinded_private_operation(const rsa_key& key, const bignum& x) {
    const bignum& n = key.modulus;
    if (is_zero(key.public_exponent) || bit_length(n) < 64) return private_operation(key, x);
    bignum r_e, r_inverse;
    if (!take_blinding_pair(key, r_e, r_inverse)) return private_operation(key, x);
    bignum blinded = (x % n) * r_e % n;
    return private_operation(key, blinded) * r_inverse % n;
}

// A signature of an encoded block: the private operation runs blinded, as
// every signature is made over data a peer helped choose (its random in the
// handshake), and the result is checked with the public key before it is
// handed out. A fault in one half of the Chinese-remainder step would
// otherwise give out a value from which the primes follow (gcd(s^e - m, n)).
// Empty when the check fails or the key has no public exponent to check with.
str checked_signature(const rsa_key& key, const str& block) {
    int k = rsa_block_size(key);
    bignum m = from_bytes(block);
    bignum s = blinded_private_operation(key, m);
    if (is_zero(key.public_exponent) || mod_exp(s, key.public_exponent, key.modulus) != m) {
        log_format(LOG_TLS, 1, "RSA signature did not check with the public key; none is sent");
        return str();
    }
    return pad_left(to_bytes(s, k), k);
}

// The hash of a PSS signature, chosen by the digest's length.
str pss_hash(int digest_length, const str& message) {
    if (digest_length == 48) return sha384(message);
    if (digest_length == 64) return sha512(message);
    return sha256(message);
}

// MGF1 (RFC 8017 appendix B.2.1) with the hash of the digest length.
str mgf1(const str& seed, int length, int digest_length) {
    str mask;
    for (uint32_t counter = 0; str_length(mask) < length; counter++)
        str_append(mask, pss_hash(digest_length,
                                  seed + str_bytes(uint8_t(counter >> 24), uint8_t(counter >> 16),
                                                   uint8_t(counter >> 8), uint8_t(counter))));
    return str_left(mask, length);
}

// 0xFF when a == b, else 0, without a branch on the values.
inline uint8_t equal_mask(unsigned a, unsigned b) {
    unsigned d = a ^ b;
    return uint8_t(((d | (0u - d)) >> 31) - 1);
}

}  // namespace

void rsa_set_public_key(rsa_key& key, const str& exponent, const str& modulus) {
    key.public_exponent = from_bytes(exponent);
    key.modulus = from_bytes(modulus);
    key.blinding.reset();
}

void rsa_set_private_key(rsa_key& key, const str& d, const str& e, const str& n, const str& p,
                         const str& q) {
    key.private_exponent = from_bytes(d);
    key.public_exponent = from_bytes(e);
    key.modulus = from_bytes(n);
    key.prime_p = from_bytes(p);
    key.prime_q = from_bytes(q);
    key.exponent_p = bignum();
    key.exponent_q = bignum();
    key.coefficient_p = bignum();
    key.coefficient_q = bignum();
    key.blinding = std::make_shared<rsa_blinding>();
    if (is_zero(key.prime_p) || is_zero(key.prime_q)) return;
    key.exponent_p = key.private_exponent % (key.prime_p - bignum_one);
    key.exponent_q = key.private_exponent % (key.prime_q - bignum_one);
    key.coefficient_q = (mod_inverse(key.prime_q, key.prime_p) * key.prime_q) % key.modulus;
    key.coefficient_p = (mod_inverse(key.prime_p, key.prime_q) * key.prime_p) % key.modulus;
}

int rsa_block_size(const rsa_key& key) {
    return (bit_length(key.modulus) + 7) / 8;
}

str rsa_public(const rsa_key& key, const str& data) {
    // A peer's key bounds the work of one exponentiation.
    int bits = bit_length(key.modulus);
    if (bits > max_public_bits || bit_length(key.public_exponent) > 64) {
        log_format(LOG_TLS, 5, "Refusing RSA key with %d bits", bits);
        return str();
    }
    bignum r = mod_exp(from_bytes(data), key.public_exponent, key.modulus);
    return pad_left(to_bytes(r, str_length(data)), str_length(data));
}

str rsa_decrypt(const rsa_key& key, const str& data) {
    return to_bytes(private_operation(key, from_bytes(data)), 0);
}

str rsa_sign(const rsa_key& key, const str& data) {
    int k = rsa_block_size(key);
    int n = str_length(data);
    if (k - n <= 2) return str();
    str block = str_bytes(0, 1) + str_repeat((unsigned char)0xff, k - n - 3) + str_nul + data;
    return checked_signature(key, block);
}

str rsa_sign_pss(const rsa_key& key, const str& digest) {
    int h = str_length(digest);
    if (h != 32 && h != 48 && h != 64) return str();
    int em_bits = bit_length(key.modulus) - 1;
    int em_length = (em_bits + 7) / 8;
    if (em_length < 2 * h + 2) return str();
    str salt = random_bytes(h);
    str hash = pss_hash(h, str_repeat('\0', 8) + digest + salt);
    int db_length = em_length - h - 1;
    str db = str_repeat('\0', db_length - h - 1) + str_one_byte + salt;
    str masked = str_xor(db, mgf1(hash, db_length, h));
    // The bits above em_bits are zero.
    int unused = 8 * em_length - em_bits;
    str_set_char_at(masked, 0, uint8_t(str_char_at(masked, 0) & (0xff >> unused)));
    str encoded = masked + hash + str("\xbc", 1);
    return checked_signature(key, encoded);
}

str rsa_signature_block(const str& exponent, const str& modulus, const str& signature) {
    // Leading zero bytes do not count towards the sizes.
    str e = to_bytes(from_bytes(exponent), 0);
    str n = to_bytes(from_bytes(modulus), 0);
    if (str_length(e) > 3 || str_length(n) > 512) {
        log_format(LOG_TLS, 5, "Rejecting certificate with %d bits", str_length(n) * 8);
        return str();
    }
    if (str_is_empty(signature)) return str();
    return to_bytes(mod_exp(from_bytes(signature), from_bytes(e), from_bytes(n)), 0);
}

bool rsa_verify(const str& exponent, const str& modulus, const str& signature, const str& data) {
    str block = rsa_signature_block(exponent, modulus, signature);
    int k = (bit_length(from_bytes(modulus)) + 7) / 8;
    int n = str_length(data);
    if (str_is_empty(block) || k - n < 11 || str_length(signature) > k) return false;
    block = pad_left(block, k);
    str expected = str_bytes(0, 1) + str_repeat((unsigned char)0xff, k - n - 3) + str_nul + data;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(str_data(block));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(str_data(expected));
    uint8_t diff = 0;
    for (int i = 0; i < k; i++)
        diff |= a[i] ^ b[i];
    return str_length(block) == k && diff == 0;
}

str rsa_decrypt_secret(const rsa_key& key, const str& data, int secret_length, const str& version) {
    int k = rsa_block_size(key);
    str substitute = random_bytes(secret_length);
    if (secret_length <= 0 || k < secret_length + 11) return substitute;
    // The private operation runs whatever the input, so a malformed length
    // takes as long as a good block.
    str block =
        pad_left(str_right(to_bytes(blinded_private_operation(key, from_bytes(data)), k), k), k);
    const uint8_t* m = reinterpret_cast<const uint8_t*>(str_data(block));
    uint8_t good = equal_mask(unsigned(str_length(data)), unsigned(k));
    good &= equal_mask(m[0], 0);
    good &= equal_mask(m[1], 2);
    int sep = k - secret_length - 1;
    // Padding bytes 2..sep-1 must be non-zero, byte sep must be zero.
    for (int i = 2; i < sep; i++)
        good &= uint8_t(~equal_mask(m[i], 0));
    good &= equal_mask(m[sep], 0);
    if (str_length(version) >= 2) {
        good &= equal_mask(m[sep + 1], str_char_at(version, 0));
        good &= equal_mask(m[sep + 2], str_char_at(version, 1));
    }
    str out(static_cast<const char*>(nullptr), secret_length);
    uint8_t* o = reinterpret_cast<uint8_t*>(str_data_writable(out));
    const uint8_t* r = reinterpret_cast<const uint8_t*>(str_data(substitute));
    for (int i = 0; i < secret_length; i++)
        o[i] = uint8_t((m[sep + 1 + i] & good) | (r[i] & ~good));
    memset(str_data_writable(block), 0, k);
    return out;
}
