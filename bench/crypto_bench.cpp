// Speed of the digests, AES, HMAC-SHA1 of an RTP packet, the SRTP keystream,
// the RSA-2048 private operation and signature, and the P-256 and X25519
// operations of a handshake (ECDSA signature and verification, ECDH, key
// pairs), each beside the same operation in OpenSSL's libcrypto, which is
// loaded at run time for the comparison only. The whole handshake's
// reference is bench/tls_handshakes.sh.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "base/mutex.h"
#include "base/random.h"
#include "crypto/aes.h"
#include "crypto/hmac.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "crypto/rsa_keygen.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/srtp_ctr.h"
#include "crypto/x25519.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

// The few libcrypto entry points the comparison needs.
struct libcrypto {
    // Null until load() has run. The library is not closed again, so the pointers bound from it
    // stay valid for the rest of the process.
    void* handle = nullptr;
    // These members have no initialisers and hold nothing usable until load() returns true.
    // libcrypto's own types appear as void* because none of its headers is included, so every
    // signature here has to match the library's by hand.
    const void* (*EVP_sha1)();
    const void* (*EVP_sha256)();
    int (*EVP_Digest)(const void*, size_t, unsigned char*, unsigned*, const void*, void*);
    const void* (*EVP_aes_128_cbc)();
    const void* (*EVP_aes_128_ctr)();
    void* (*EVP_CIPHER_CTX_new)();
    int (*EVP_EncryptInit_ex)(void*, const void*, void*, const unsigned char*,
                              const unsigned char*);
    int (*EVP_EncryptUpdate)(void*, unsigned char*, int*, const unsigned char*, int);
    unsigned char* (*HMAC)(const void*, const void*, int, const unsigned char*, size_t,
                           unsigned char*, unsigned*);
    void* (*RSA_new)();
    void* (*BN_bin2bn)(const unsigned char*, int, void*);
    int (*RSA_set0_key)(void*, void*, void*, void*);
    int (*RSA_set0_factors)(void*, void*, void*);
    int (*RSA_set0_crt_params)(void*, void*, void*, void*);
    int (*RSA_private_decrypt)(int, const unsigned char*, unsigned char*, void*, int);
    int (*RSA_private_encrypt)(int, const unsigned char*, unsigned char*, void*, int);
    void* (*EC_KEY_new_by_curve_name)(int);
    int (*EC_KEY_generate_key)(void*);
    const void* (*EC_KEY_get0_group)(const void*);
    const void* (*EC_KEY_get0_public_key)(const void*);
    void* (*EC_POINT_new)(const void*);
    int (*EC_POINT_oct2point)(const void*, void*, const unsigned char*, size_t, void*);
    size_t (*EC_POINT_point2oct)(const void*, const void*, int, unsigned char*, size_t, void*);
    int (*ECDH_compute_key)(void*, size_t, const void*, const void*, void*);
    void* (*ECDSA_do_sign)(const unsigned char*, int, void*);
    int (*ECDSA_do_verify)(const unsigned char*, int, const void*, void*);
    void (*ECDSA_SIG_free)(void*);
    void* (*EVP_PKEY_new_raw_private_key)(int, void*, const unsigned char*, size_t);
    void* (*EVP_PKEY_new_raw_public_key)(int, void*, const unsigned char*, size_t);
    void* (*EVP_PKEY_CTX_new)(void*, void*);
    void (*EVP_PKEY_CTX_free)(void*);
    int (*EVP_PKEY_derive_init)(void*);
    int (*EVP_PKEY_derive_set_peer)(void*, void*);
    int (*EVP_PKEY_derive)(void*, unsigned char*, size_t*);

    // F is deduced from the member passed in, so the untyped address from dlsym is cast to that
    // member's declared signature. Nothing compares the signature with the library's. A symbol the
    // library lacks gives null and so false.
    template <class F>
    bool bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        return f != nullptr;
    }
    // The && chain stops at the first symbol that is missing and leaves the later members unset,
    // so the table may be used only after a result of true. A new entry point needs both a member
    // above and a bind here, with the name spelled as the library exports it.
    bool load() {
        // RTLD_NOW resolves the library's own undefined symbols at this point, so that work does
        // not fall on a first call inside a timed loop.
        handle = dlopen("libcrypto.so.3", RTLD_NOW);
        if (!handle) return false;
        return bind(EVP_sha1, "EVP_sha1") && bind(EVP_sha256, "EVP_sha256") &&
               bind(EVP_Digest, "EVP_Digest") && bind(EVP_aes_128_cbc, "EVP_aes_128_cbc") &&
               bind(EVP_aes_128_ctr, "EVP_aes_128_ctr") &&
               bind(EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new") &&
               bind(EVP_EncryptInit_ex, "EVP_EncryptInit_ex") &&
               bind(EVP_EncryptUpdate, "EVP_EncryptUpdate") && bind(HMAC, "HMAC") &&
               bind(RSA_new, "RSA_new") && bind(BN_bin2bn, "BN_bin2bn") &&
               bind(RSA_set0_key, "RSA_set0_key") && bind(RSA_set0_factors, "RSA_set0_factors") &&
               bind(RSA_set0_crt_params, "RSA_set0_crt_params") &&
               bind(RSA_private_decrypt, "RSA_private_decrypt") &&
               bind(RSA_private_encrypt, "RSA_private_encrypt") &&
               bind(EC_KEY_new_by_curve_name, "EC_KEY_new_by_curve_name") &&
               bind(EC_KEY_generate_key, "EC_KEY_generate_key") &&
               bind(EC_KEY_get0_group, "EC_KEY_get0_group") &&
               bind(EC_KEY_get0_public_key, "EC_KEY_get0_public_key") &&
               bind(EC_POINT_new, "EC_POINT_new") &&
               bind(EC_POINT_oct2point, "EC_POINT_oct2point") &&
               bind(EC_POINT_point2oct, "EC_POINT_point2oct") &&
               bind(ECDH_compute_key, "ECDH_compute_key") && bind(ECDSA_do_sign, "ECDSA_do_sign") &&
               bind(ECDSA_do_verify, "ECDSA_do_verify") && bind(ECDSA_SIG_free, "ECDSA_SIG_free") &&
               bind(EVP_PKEY_new_raw_private_key, "EVP_PKEY_new_raw_private_key") &&
               bind(EVP_PKEY_new_raw_public_key, "EVP_PKEY_new_raw_public_key") &&
               bind(EVP_PKEY_CTX_new, "EVP_PKEY_CTX_new") &&
               bind(EVP_PKEY_CTX_free, "EVP_PKEY_CTX_free") &&
               bind(EVP_PKEY_derive_init, "EVP_PKEY_derive_init") &&
               bind(EVP_PKEY_derive_set_peer, "EVP_PKEY_derive_set_peer") &&
               bind(EVP_PKEY_derive, "EVP_PKEY_derive");
    }
};

// The table is filled once, on the first call, through the initialiser of the second static. Call
// this only after have_openssl() has returned true in the same benchmark, as each libcrypto
// benchmark here does in its first line.
libcrypto& openssl() {
    static libcrypto lib;
    static bool loaded = lib.load();
    return loaded ? lib : *static_cast<libcrypto*>(nullptr);
}

// Tries the load once, in a table of its own, and remembers the outcome, so later benchmarks pay
// nothing and do not retry. On failure the benchmark is marked as skipped with an error, and the
// caller has to return before its timing loop.
bool have_openssl(benchmark::State& state) {
    static libcrypto probe;
    static bool loaded = probe.load();
    if (!loaded) state.SkipWithError("libcrypto.so.3 not found");
    return loaded;
}

// One input for the digests and for CBC: 4096 bytes are 256 whole AES blocks. Each benchmark
// reports iterations times this size as bytes processed, so 1,000 iterations count as 4,096,000
// bytes.
const int block_bytes = 4096;

void bm_sha1(benchmark::State& state) {
    // The input is made before the loop, so drawing random bytes is not part of the measured time.
    str data = random_bytes(block_bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(sha1(data));
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(bm_sha1);

// EVP_Digest sets up, hashes and finishes in one call, which matches the one-shot sha1() of the
// benchmark above.
void bm_openssl_sha1(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    str data = random_bytes(block_bytes);
    // 64 bytes is the longest digest libcrypto produces. SHA-1 fills 20 of them and SHA-256,
    // further down, 32; n receives that length.
    unsigned char out[64];
    unsigned n;
    for (auto _ : state)
        l.EVP_Digest(str_data(data), block_bytes, out, &n, l.EVP_sha1(), nullptr);
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(bm_openssl_sha1);

void bm_sha256(benchmark::State& state) {
    str data = random_bytes(block_bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(sha256(data));
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(bm_sha256);

void bm_openssl_sha256(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    str data = random_bytes(block_bytes);
    unsigned char out[64];
    unsigned n;
    for (auto _ : state)
        l.EVP_Digest(str_data(data), block_bytes, out, &n, l.EVP_sha256(), nullptr);
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(bm_openssl_sha256);

void bm_aes128_cbc(benchmark::State& state) {
    str data = random_bytes(block_bytes);
    aes_context c;
    // Setup and key installation happen once, ahead of the loop, so the figure covers encryption
    // alone and no key expansion.
    aes_setup(c, 128, 0);
    aes_set_encrypt_key(c, random_bytes(16), random_bytes(16));
    for (auto _ : state)
        benchmark::DoNotOptimize(aes_encrypt(c, data));
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(bm_aes128_cbc);

void bm_openssl_aes128_cbc(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    str data = random_bytes(block_bytes), key = random_bytes(16), iv = random_bytes(16);
    void* ctx = l.EVP_CIPHER_CTX_new();
    // The context keeps the key schedule and the chaining value between calls. Every update in the
    // loop therefore continues one long CBC stream, and the key is expanded only here.
    l.EVP_EncryptInit_ex(ctx, l.EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(str_data(key)),
                         reinterpret_cast<const unsigned char*>(str_data(iv)));
    // An update may return up to one block less a byte beyond its input length, which the spare 32
    // bytes cover. With 4096 bytes, a multiple of 16, each call writes exactly 4096. The stream is
    // not finalised, so no padding block is produced.
    static unsigned char out[block_bytes + 32];
    int n;
    for (auto _ : state)
        l.EVP_EncryptUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(str_data(data)),
                            block_bytes);
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(bm_openssl_aes128_cbc);

const int rtp_packet_bytes = 172;  // 12-byte header and 160 bytes of G.711

// The raw key goes into every call, so the cost of preparing it is counted per packet. By HMAC's
// definition the inner SHA-1 covers 64 + 172 bytes plus padding, four blocks, and the outer one 64
// + 20 plus padding, two blocks. No byte rate is set; the result is time per packet.
void bm_hmac_sha1_rtp(benchmark::State& state) {
    str key = random_bytes(20), packet = random_bytes(rtp_packet_bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(hmac_sha1(key, packet));
}
BENCHMARK(bm_hmac_sha1_rtp);

void bm_openssl_hmac_sha1_rtp(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    str key = random_bytes(20), packet = random_bytes(rtp_packet_bytes);
    unsigned char out[64];
    unsigned n;
    // The one-shot HMAC also takes the 20-byte key afresh on every call, so both sides include the
    // key preparation.
    for (auto _ : state)
        l.HMAC(l.EVP_sha1(), str_data(key), 20,
               reinterpret_cast<const unsigned char*>(str_data(packet)), rtp_packet_bytes, out, &n);
}
BENCHMARK(bm_openssl_hmac_sha1_rtp);

// SRTP encrypts the payload and leaves the RTP header readable, hence 172 - 12 = 160 bytes, or ten
// AES blocks of keystream.
const int rtp_payload_bytes = 160;

void bm_srtp_keystream(benchmark::State& state) {
    aes_ctr_context c;
    // A 16-byte key and the 14-byte salt of SRTP. The salt's length leaves the last two bytes of
    // the 16-byte counter block for the block counter.
    aes_ctr_set_key(c, random_bytes(16), random_bytes(14));
    uint8_t payload[rtp_payload_bytes];
    random_fill(payload, rtp_payload_bytes);
    for (auto _ : state) {
        // Bytes 14 and 15 count the blocks within a packet. Starting from 0, the 160-byte payload
        // uses the counter values 0 to 9 in every iteration.
        c.counter_block[14] = c.counter_block[15] = 0;  // the next packet's counter block
        // The payload is encrypted in place, so each iteration works on the previous one's output.
        // The cost of counter mode does not depend on the content.
        aes_ctr_crypt_bytes(c, payload, rtp_payload_bytes);
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(bm_srtp_keystream);

void bm_openssl_srtp_keystream(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    str key = random_bytes(16), iv = random_bytes(16);
    void* ctx = l.EVP_CIPHER_CTX_new();
    // Cipher and key are set here without an IV, which keeps the key expansion out of the loop;
    // the loop supplies the IV for each packet.
    l.EVP_EncryptInit_ex(ctx, l.EVP_aes_128_ctr(), nullptr,
                         reinterpret_cast<const unsigned char*>(str_data(key)), nullptr);
    uint8_t payload[rtp_payload_bytes], out[rtp_payload_bytes];
    random_fill(payload, rtp_payload_bytes);
    int n;
    for (auto _ : state) {
        // Null cipher and key arguments keep those already in the context. Only the IV is loaded
        // again, which restarts the counter as a new packet would.
        l.EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr,
                             reinterpret_cast<const unsigned char*>(str_data(iv)));
        l.EVP_EncryptUpdate(ctx, out, &n, payload, rtp_payload_bytes);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(bm_openssl_srtp_keystream);

// One key serves all the RSA benchmarks, on both sides, so their times are for the same numbers.
// It is generated on the first call; callers fetch it before their loops so that the slow
// generation is not timed.
rsa_key& bench_key() {
    static rsa_key key;
    static bool made = rsa_generate_key(key, 2048);
    (void)made;
    return key;
}

void bm_rsa2048_private(benchmark::State& state) {
    rsa_key& key = bench_key();
    // 255 bytes are a number below 2^2040, so it is always smaller than the 2048-bit modulus, as
    // the raw RSA operation requires.
    str data = random_bytes(255);
    for (auto _ : state)
        benchmark::DoNotOptimize(rsa_decrypt(key, data));
}
BENCHMARK(bm_rsa2048_private)->Unit(benchmark::kMicrosecond);

// The benchmark key as a libcrypto RSA key with its CRT values.
void* openssl_bench_key() {
    libcrypto& l = openssl();
    rsa_key& key = bench_key();
    // Passes a number over as its big-endian bytes. With a null third argument BN_bin2bn allocates
    // a new BIGNUM on each call, which the set0 calls below need, since they take ownership of
    // what they are given.
    auto bn = [&](const bignum& x) {
        str b = to_bytes(x, 0);
        return l.BN_bin2bn(reinterpret_cast<const unsigned char*>(str_data(b)), str_length(b),
                           nullptr);
    };
    // The converted key is kept, so the second RSA benchmark that asks for it gets the same object
    // without another conversion.
    static void* rsa = nullptr;
    if (rsa) return rsa;
    rsa = l.RSA_new();
    bignum p1 = key.prime_p - bignum_one, q1 = key.prime_q - bignum_one;
    l.RSA_set0_key(rsa, bn(key.modulus), bn(key.public_exponent), bn(key.private_exponent));
    l.RSA_set0_factors(rsa, bn(key.prime_p), bn(key.prime_q));
    // The values go in the order d mod (p-1), d mod (q-1), inverse of q mod p. For p = 11, q = 3,
    // d = 7 they would be 7, 1 and 4, as 3 * 4 = 12 leaves 1 mod 11. With them libcrypto does two
    // half-size exponentiations; without them it would do one full-size exponentiation and the
    // comparison would be uneven.
    l.RSA_set0_crt_params(rsa, bn(key.private_exponent % p1), bn(key.private_exponent % q1),
                          bn(mod_inverse(key.prime_q, key.prime_p)));
    return rsa;
}

void bm_openssl_rsa2048_private(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    void* rsa = openssl_bench_key();
    // Without padding libcrypto wants input exactly as long as the modulus. The leading zero byte
    // brings the 255 random bytes to 256 and keeps the number below the modulus.
    str data = str_nul + random_bytes(255);
    unsigned char out[256];
    const int no_padding = 3;
    for (auto _ : state)
        l.RSA_private_decrypt(256, reinterpret_cast<const unsigned char*>(str_data(data)), out, rsa,
                              no_padding);
}
BENCHMARK(bm_openssl_rsa2048_private)->Unit(benchmark::kMicrosecond);

// Building the private key from its five stored values.
void bm_rsa2048_set_private_key(benchmark::State& state) {
    rsa_key& key = bench_key();
    // The values are turned into bytes once, before the loop, so only reading them back and
    // preparing the key is timed.
    str d = to_bytes(key.private_exponent, 0), e = to_bytes(key.public_exponent, 0),
        n = to_bytes(key.modulus, 0), p = to_bytes(key.prime_p, 0), q = to_bytes(key.prime_q, 0);
    for (auto _ : state) {
        // A new object in each iteration, so no state from the previous one can shorten the work.
        // Its construction and destruction are part of the time.
        rsa_key k;
        rsa_set_private_key(k, d, e, n, p, q);
        benchmark::DoNotOptimize(k);
    }
}
BENCHMARK(bm_rsa2048_set_private_key)->Unit(benchmark::kMicrosecond);

void bm_rsa2048_sign(benchmark::State& state) {
    rsa_key& key = bench_key();
    // 51 bytes is the size of a PKCS #1 DigestInfo for SHA-256: a 19-byte prefix and the 32-byte
    // digest.
    str digest_info = random_bytes(51);
    for (auto _ : state)
        benchmark::DoNotOptimize(rsa_sign(key, digest_info));
}
BENCHMARK(bm_rsa2048_sign)->Unit(benchmark::kMicrosecond);

// A type-1 signature as libcrypto makes it: blinded, with its own check of
// the Chinese-remainder result.
void bm_openssl_rsa2048_sign(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    void* rsa = openssl_bench_key();
    str digest_info = random_bytes(51);
    unsigned char out[256];
    // Type-1 padding fills the 256-byte block as 00 01, then FF bytes, 00 and the data. For 51
    // bytes of data that makes 256 - 3 - 51 = 202 bytes of FF.
    const int pkcs1_padding = 1;
    for (auto _ : state)
        l.RSA_private_encrypt(51, reinterpret_cast<const unsigned char*>(str_data(digest_info)),
                              out, rsa, pkcs1_padding);
}
BENCHMARK(bm_openssl_rsa2048_sign)->Unit(benchmark::kMicrosecond);

// libcrypto's numeric identifiers for the two curves, written out because its headers are not
// included.
const int nid_p256 = 415, nid_x25519 = 1034;

// Each call generates a new key pair. The ECDH benchmark relies on this to get an own key and a
// different peer key from two calls.
void* openssl_p256_key() {
    libcrypto& l = openssl();
    void* key = l.EC_KEY_new_by_curve_name(nid_p256);
    l.EC_KEY_generate_key(key);
    return key;
}

// The uncompressed form of a libcrypto key's public point.
str openssl_p256_point(void* key) {
    libcrypto& l = openssl();
    // The uncompressed form is one byte 04 followed by the 32-byte x and y coordinates, 65 bytes
    // in all.
    unsigned char out[65];
    const int uncompressed = 4;
    size_t n = l.EC_POINT_point2oct(l.EC_KEY_get0_group(key), l.EC_KEY_get0_public_key(key),
                                    uncompressed, out, sizeof out, nullptr);
    return str(out, int(n));
}

void bm_p256_sign(benchmark::State& state) {
    str key = p256_private_key();
    str digest = random_bytes(32);
    str r, s;
    for (auto _ : state)
        benchmark::DoNotOptimize(p256_sign(key, digest, r, s));
}
BENCHMARK(bm_p256_sign)->Unit(benchmark::kMicrosecond);

void bm_openssl_p256_sign(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    void* key = openssl_p256_key();
    str digest = random_bytes(32);
    // Each signature is a new allocation, so it is released within the iteration; otherwise memory
    // would grow with the iteration count. The release is included in the time.
    for (auto _ : state)
        l.ECDSA_SIG_free(
            l.ECDSA_do_sign(reinterpret_cast<const unsigned char*>(str_data(digest)), 32, key));
}
BENCHMARK(bm_openssl_p256_sign)->Unit(benchmark::kMicrosecond);

void bm_p256_verify(benchmark::State& state) {
    str key = p256_private_key();
    str point = p256_public_key(key);
    str digest = random_bytes(32);
    str r, s;
    // The signature is made before the loop and belongs to this key and digest, so what is timed
    // is the verification of a matching signature.
    p256_sign(key, digest, r, s);
    for (auto _ : state)
        benchmark::DoNotOptimize(p256_verify(point, digest, r, s));
}
BENCHMARK(bm_p256_verify)->Unit(benchmark::kMicrosecond);

void bm_openssl_p256_verify(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    void* key = openssl_p256_key();
    str digest = random_bytes(32);
    const unsigned char* d = reinterpret_cast<const unsigned char*>(str_data(digest));
    void* signature = l.ECDSA_do_sign(d, 32, key);
    for (auto _ : state)
        benchmark::DoNotOptimize(l.ECDSA_do_verify(d, 32, signature, key));
    l.ECDSA_SIG_free(signature);
}
BENCHMARK(bm_openssl_p256_verify)->Unit(benchmark::kMicrosecond);

void bm_p256_ecdh(benchmark::State& state) {
    str key = p256_private_key();
    // The peer's private key is needed only to obtain a valid public point and is dropped straight
    // away.
    str peer = p256_public_key(p256_private_key());
    for (auto _ : state)
        benchmark::DoNotOptimize(p256_ecdh(key, peer));
}
BENCHMARK(bm_p256_ecdh)->Unit(benchmark::kMicrosecond);

// The peer's point read from its bytes and checked each time, as ours is.
void bm_openssl_p256_ecdh(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    void* key = openssl_p256_key();
    str peer = openssl_p256_point(openssl_p256_key());
    const void* group = l.EC_KEY_get0_group(key);
    void* point = l.EC_POINT_new(group);
    unsigned char out[32];
    for (auto _ : state) {
        // The same point object is overwritten in every iteration. The length of 65 matches the
        // uncompressed form that openssl_p256_point returns.
        l.EC_POINT_oct2point(group, point, reinterpret_cast<const unsigned char*>(str_data(peer)),
                             65, nullptr);
        // With no key derivation function given, the output is the raw shared x coordinate, 32
        // bytes for this curve.
        l.ECDH_compute_key(out, 32, point, key, nullptr);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(bm_openssl_p256_ecdh)->Unit(benchmark::kMicrosecond);

void bm_p256_key_pair(benchmark::State& state) {
    // The private key is drawn inside the loop as well, so the time covers both the random scalar
    // and the multiplication that gives the public point.
    for (auto _ : state)
        benchmark::DoNotOptimize(p256_public_key(p256_private_key()));
}
BENCHMARK(bm_p256_key_pair)->Unit(benchmark::kMicrosecond);

void bm_openssl_p256_key_pair(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    void* key = l.EC_KEY_new_by_curve_name(nid_p256);
    // Generating again on the same object replaces its key pair. The curve is set up once, before
    // the loop, and is not counted.
    for (auto _ : state)
        l.EC_KEY_generate_key(key);
}
BENCHMARK(bm_openssl_p256_key_pair)->Unit(benchmark::kMicrosecond);

void bm_x25519_shared(benchmark::State& state) {
    str key = x25519_private_key();
    str peer = x25519_public_key(x25519_private_key());
    for (auto _ : state)
        benchmark::DoNotOptimize(x25519(key, peer));
}
BENCHMARK(bm_x25519_shared)->Unit(benchmark::kMicrosecond);

void bm_openssl_x25519_shared(benchmark::State& state) {
    if (!have_openssl(state)) return;
    libcrypto& l = openssl();
    // The keys come from the functions under test. X25519 keys are plain 32-byte strings in either
    // library, so libcrypto can take them as they are.
    str key = x25519_private_key();
    str peer = x25519_public_key(x25519_private_key());
    void* own = l.EVP_PKEY_new_raw_private_key(
        nid_x25519, nullptr, reinterpret_cast<const unsigned char*>(str_data(key)), 32);
    void* other = l.EVP_PKEY_new_raw_public_key(
        nid_x25519, nullptr, reinterpret_cast<const unsigned char*>(str_data(peer)), 32);
    unsigned char out[32];
    for (auto _ : state) {
        // A derivation context is created and freed for each exchange, so that overhead is in the
        // time; the two key objects are reused.
        void* ctx = l.EVP_PKEY_CTX_new(own, nullptr);
        // The length is both input and output: it must hold the buffer size before each derivation
        // and is overwritten with the size of the secret.
        size_t n = sizeof out;
        l.EVP_PKEY_derive_init(ctx);
        l.EVP_PKEY_derive_set_peer(ctx, other);
        l.EVP_PKEY_derive(ctx, out, &n);
        l.EVP_PKEY_CTX_free(ctx);
    }
}
BENCHMARK(bm_openssl_x25519_shared)->Unit(benchmark::kMicrosecond);

}  // namespace
