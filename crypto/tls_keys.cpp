// PRFs, master secret, key block and Finished contents.
#include "crypto/tls_keys.h"

#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha384.h"
#include "crypto/tls_record.h"

namespace {

// The suites the engine speaks, in its own order of preference.
const tls_suite suites[] = {
    {0xc02b, tls_cipher_aes128_gcm, 16, 4, 0, 256, tls_kx_ecdhe_ecdsa},
    {0xc02c, tls_cipher_aes256_gcm, 32, 4, 0, 384, tls_kx_ecdhe_ecdsa},
    {0xc02f, tls_cipher_aes128_gcm, 16, 4, 0, 256, tls_kx_ecdhe_rsa},
    {0xc030, tls_cipher_aes256_gcm, 32, 4, 0, 384, tls_kx_ecdhe_rsa},
    {0x002f, tls_cipher_aes128_cbc, 16, 16, 20, 0, tls_kx_rsa},
    {0x0035, tls_cipher_aes256_cbc, 32, 16, 20, 0, tls_kx_rsa},
};

str hash_bytes(int which, const str& data) {
    return which == 384 ? sha384(data) : sha256(data);
}

// Keys longer than one hash block are hashed first, then every key is zero-padded to the block
// size: 128 bytes for SHA-384, 64 for SHA-256. A key of exactly one block is used as it is.
str hmac(int which, const str& key, const str& data) {
    int block = which == 384 ? 128 : 64;
    str k = str_length(key) > block ? hash_bytes(which, key) : key;
    str padded = k + str_repeat('\0', block - str_length(k));
    str inner = str_xor(padded, str_repeat('\x36', block));
    str outer = str_xor(padded, str_repeat('\x5c', block));
    return hash_bytes(which, outer + hash_bytes(which, inner + data));
}

// Each round advances a by an HMAC of itself and appends the HMAC of a plus the seed, so the
// output grows by whole digests and is then cut. 48 bytes with SHA-256 take two rounds: 64 bytes
// made, 16 dropped. A length of zero gives an empty string.
str p_hash(int which, const str& secret, const str& seed, int length) {
    str out;
    str a = seed;
    while (str_length(out) < length) {
        a = hmac(which, secret, a);
        str_append(out, hmac(which, secret, a + seed));
    }
    return str_left(out, length);
}

// The CBC suites carry 0 in the table, so under TLS 1.2 they fall back to SHA-256 here, as does an
// unknown suite.
int prf_hash_of(const tls_connection& c) {
    const tls_suite* s = tls_find_suite(suite_value(c.cipher_suite));
    return s && s->prf_hash == 384 ? 384 : 256;
}

}  // namespace

// The result points into the static table: it stays valid for the whole run and must not be freed.
const tls_suite* tls_find_suite(int value) {
    for (const tls_suite& s : suites)
        if (s.value == value) return &s;
    return nullptr;
}

// Big-endian, so the bytes c0 2f give 0xc02f. Short input gives -1, which matches no table entry
// because the values there are unsigned.
int suite_value(const str& two_bytes) {
    if (str_length(two_bytes) < 2) return -1;
    return str_char_at(two_bytes, 0) << 8 | str_char_at(two_bytes, 1);
}

str hmac_sha256(const str& key, const str& data) {
    return hmac(256, key, data);
}
str hmac_sha384(const str& key, const str& data) {
    return hmac(384, key, data);
}
str p_sha256(const str& secret, const str& seed, int length) {
    return p_hash(256, secret, seed, length);
}
str p_sha384(const str& secret, const str& seed, int length) {
    return p_hash(384, secret, seed, length);
}

str tls_prf(const tls_connection& c, const str& secret, const str& label, const str& seed,
            int length) {
    if (is_tls12(c)) return p_hash(prf_hash_of(c), secret, label + seed, length);
    // TLS 1.0: the halves overlap by one byte for an odd secret length.
    int half = (str_length(secret) + 1) / 2;
    // A 5-byte secret has half = 3: bytes 0-2 key the MD5 side and bytes 2-4 the SHA-1 side.
    str s1 = str_left(secret, half);
    str s2 = str_right(secret, half);
    return str_xor(str_left(p_md5(s1, label + seed, length), length),
                   str_left(p_sha1(s2, label + seed, length), length));
}

// The result is 32 or 48 bytes in TLS 1.2 and 36 (16 + 20) in TLS 1.0. It covers whatever the
// transcript holds at the call, so callers must mind when they append messages.
str transcript_hash(const tls_connection& c) {
    if (is_tls12(c)) return hash_bytes(prf_hash_of(c), c.transcript);
    return md5(c.transcript) + sha1(c.transcript);
}

void compute_master_secret(tls_connection& c, const str& pre_master) {
    tls_trace(c, "Client Random", c.params.client_random);
    tls_trace(c, "Server Random", c.params.server_random);
    // The extended form takes the transcript hash in place of the randoms, so the transcript must
    // already end with ClientKeyExchange when this runs.
    if (c.extended_master_secret)
        c.params.master_secret =
            tls_prf(c, pre_master, str("extended master secret"), transcript_hash(c), 48);
    else
        c.params.master_secret = tls_prf(c, pre_master, str("master secret"),
                                         c.params.client_random + c.params.server_random, 48);
}

// Needs the suite, both randoms and the master secret in place. It installs the keys of both
// directions at once; an unknown suite leaves the connection's protection unchanged.
void perform_change_cipher_spec(tls_connection& c) {
    tls_trace(c, "perform_change_cipher_spec", c.cipher_suite);
    const tls_suite* s = tls_find_suite(suite_value(c.cipher_suite));
    if (!s) return;
    security_parameters& p = c.params;
    p.cipher = s->cipher;
    bool cbc = s->cipher == tls_cipher_aes128_cbc || s->cipher == tls_cipher_aes256_cbc;
    p.block_cipher = cbc ? 1 : 0;
    p.block_size = cbc ? 16 : 1;
    p.mac = cbc ? 2 : 0;
    int m = s->mac_length, k = s->key_length, v = s->iv_length;
    // The server random comes first here, the reverse of the master secret's seed; swapping them
    // would give keys the peer does not share. Suite 0x002f needs 2 * (20 + 16 + 16) = 104 bytes,
    // 0xc02f 2 * (0 + 16 + 4) = 40.
    str block = tls_prf(c, p.master_secret, str("key expansion"), p.server_random + p.client_random,
                        2 * (m + k + v));
    p.client_mac_secret = str_substr(block, 0, m);
    p.server_mac_secret = str_substr(block, m, m);
    str client_key = str_substr(block, 2 * m, k);
    str server_key = str_substr(block, 2 * m + k, k);
    str client_iv = str_substr(block, 2 * m + 2 * k, v);
    str server_iv = str_substr(block, 2 * m + 2 * k + v, v);
    // Both ends cut the same block, so the role alone decides which half writes and which reads.
    bool client = p.client == 1;
    const str& own_key = client ? client_key : server_key;
    const str& own_iv = client ? client_iv : server_iv;
    const str& peer_key = client ? server_key : client_key;
    const str& peer_iv = client ? server_iv : client_iv;
    if (cbc) {
        aes_setup(c.write_aes, 8 * k, 0);
        aes_setup(c.read_aes, 8 * k, 0);
        aes_set_encrypt_key(c.write_aes, own_key, own_iv);
        aes_set_decrypt_key(c.read_aes, peer_key, peer_iv);
    } else {
        gcm_set_key(c.write_gcm, own_key);
        gcm_set_key(c.read_gcm, peer_key);
        c.write_iv = own_iv;
        c.read_iv = peer_iv;
    }
    if (!c.datagram) {
        c.write_seq = str_repeat('\0', 8);
        c.read_seq = str_repeat('\0', 8);
    }
}

// The label follows the sender's role, not the caller's: a server checking its peer uses "client
// finished". The peer's value must be computed before its Finished joins the transcript.
str finished_verify_data(const tls_connection& c, bool own) {
    bool client_sent = (own && c.params.client == 1) || (!own && c.params.client == 0);
    str label = client_sent ? str("client finished") : str("server finished");
    return tls_prf(c, c.params.master_secret, label, transcript_hash(c), 12);
}
