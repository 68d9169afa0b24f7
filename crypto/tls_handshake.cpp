// Handshake messages of both roles and their order.
#include "crypto/tls_handshake.h"

#include <atomic>

#include <cstring>
#include <ctime>

#include "base/encoding.h"
#include "base/format.h"
#include "base/random.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/dtls.h"
#include "crypto/md5.h"
#include "crypto/p256.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha384.h"
#include "crypto/sha512.h"
#include "crypto/tls_keys.h"
#include "crypto/tls_record.h"
#include "crypto/tls_session_cache.h"
#include "crypto/x25519.h"

// Read and written with relaxed order because no other data is published through this flag. A
// change takes effect at the next client hello that process_client_hello checks; a protocol
// version already chosen for a connection stays as it is.
static std::atomic<bool> allow_tls10{true};

void tls_set_allow_tls10(bool allowed) {
    allow_tls10.store(allowed, std::memory_order_relaxed);
}

bool tls_allows_tls10() {
    return allow_tls10.load(std::memory_order_relaxed);
}

namespace {

// Alert descriptions.
const int alert_unexpected_message = 10;
const int alert_handshake_failure = 40;
const int alert_bad_certificate = 42;
const int alert_unsupported_certificate = 43;
const int alert_certificate_unknown = 46;
const int alert_illegal_parameter = 47;
const int alert_unknown_ca = 48;
const int alert_decode_error = 50;
const int alert_decrypt_error = 51;
const int alert_protocol_version = 70;
const int alert_internal_error = 80;
const int alert_inappropriate_fallback = 86;
const int alert_no_renegotiation = 100;

// The two groups this side can compute. own_key_share and shared_secret treat any value other than
// group_x25519 as P-256, so a third group needs a branch in both as well as in the hello code.
const int group_x25519 = 0x001d;
const int group_p256 = 0x0017;

const int sigalg_ecdsa_sha1 = 0x0203;
const int sigalg_ecdsa_sha256 = 0x0403;
const int sigalg_ecdsa_sha384 = 0x0503;
const int sigalg_ecdsa_sha512 = 0x0603;
const int sigalg_rsa_sha1 = 0x0201;
const int sigalg_rsa_sha256 = 0x0401;
const int sigalg_rsa_sha384 = 0x0501;
const int sigalg_rsa_sha512 = 0x0601;
const int sigalg_rsa_pss_sha256 = 0x0804;  // rsa_pss_rsae: PSS with an rsaEncryption key
const int sigalg_rsa_pss_sha384 = 0x0805;
const int sigalg_rsa_pss_sha512 = 0x0806;
// TLS 1.0 signatures: MD5 and SHA-1 for RSA, SHA-1 for ECDSA, no field.
const int sigalg_legacy = -1;

// Limit on the length field of one message, tested before its body has arrived, so a peer cannot
// make the input buffer grow towards the 16 MB that a 24-bit length can announce.
const int max_handshake_message = 65536;

// Reads the fields of a message body; any read past the end marks it bad.
struct reader {
    // Parsing here runs straight through without a test after each read: bad stays set once a read
    // fails, and the position jumps to the end so that loops over at_end stop. Callers test bad
    // once, before they act on the values. Many also require at_end, which rejects trailing bytes.
    str s;
    int pos = 0;
    bool bad = false;

    explicit reader(const str& body) : s(body) {}
    int left() const { return str_length(s) - pos; }
    bool at_end() const { return pos >= str_length(s); }
    // Takes the next n bytes. A request for zero bytes succeeds with an empty string even at the
    // end, so an empty result alone does not tell a failed read from an empty field; bad does.
    str fixed(int n) {
        if (n < 0 || n > left()) {
            bad = true;
            pos = str_length(s);
            return str();
        }
        str out = str_substr(s, pos, n);
        pos += n;
        return out;
    }
    // Big-endian number of n bytes, with n from 1 to 3 in this code, which fits an int without
    // touching the sign. A failed read gives 0, so a vector whose length is cut off comes back
    // empty with bad set.
    int number(int n) {
        str b = fixed(n);
        int v = 0;
        for (int i = 0; i < str_length(b); i++)
            v = v << 8 | str_char_at(b, i);
        return v;
    }
    // A field preceded by its own length in n bytes. With the body 02 aa, vector(1) reads the
    // length 2, finds one byte left, returns an empty string and marks the reader bad.
    str vector(int n) { return fixed(number(n)); }
};

// The writers below keep the low bytes of the value and drop the rest without notice, so the vec
// forms need content that fits its length field: 255 bytes for vec8, 65535 for vec16.
str u16(int v) {
    return str_bytes(uint8_t(v >> 8), uint8_t(v));
}
str u24(int v) {
    return str_bytes(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
}
str u8(int v) {
    unsigned char b = uint8_t(v);
    return str(&b, 1);
}
str vec8(const str& s) {
    return u8(str_length(s)) + s;
}
str vec16(const str& s) {
    return u16(str_length(s)) + s;
}
str vec24(const str& s) {
    return u24(str_length(s)) + s;
}
// Layout of a hello extension: two bytes of type, two of length, then the data. Data that is
// itself a list needs its inner length added by the caller, as in extension(0x000a, vec16(...)).
str extension(int type, const str& data) {
    return u16(type) + vec16(data);
}

// The 32-byte hello random: four bytes of clock time, high byte first, then 28 random bytes.
// Uniqueness between handshakes rests on the random part.
str make_random() {
    uint32_t now = uint32_t(time(nullptr));
    return str_bytes(uint8_t(now >> 24), uint8_t(now >> 16), uint8_t(now >> 8), uint8_t(now)) +
           random_bytes(28);
}

// Sends a fatal alert (level 2) and returns false, so that a handler can refuse a message with a
// single return statement.
bool fail(tls_connection& c, int description) {
    send_alert(c, description, 2);
    return false;
}

// Searches a list of two-byte values, as used for suites, groups, signature algorithms and SRTP
// profiles. The loop steps by pairs, so 00 1d 00 17 holds 0x001d and 0x0017 but not 0x1d00; an odd
// last byte is ignored.
bool list_has(const str& list, int value) {
    for (int i = 0; i + 1 < str_length(list); i += 2)
        if ((str_char_at(list, i) << 8 | str_char_at(list, i + 1)) == value) return true;
    return false;
}

bool is_pss(int sigalg) {
    return sigalg >= sigalg_rsa_pss_sha256 && sigalg <= sigalg_rsa_pss_sha512;
}

// The hash of a TLS 1.2 signature algorithm: its high byte, or for PSS its
// low byte (4 SHA-256, 5 SHA-384, 6 SHA-512).
str signature_digest(int sigalg, const str& message) {
    // Example: 0x0503 shifts to 5 and gives SHA-384, and the PSS value 0x0805 gives 5 by its low
    // byte. The PSS test has to come first, since the high byte of all PSS values is 8, which
    // would end at the SHA-256 default.
    switch (is_pss(sigalg) ? sigalg & 0xff : sigalg >> 8) {
        case 2:
            return sha1(message);
        case 5:
            return sha384(message);
        case 6:
            return sha512(message);
    }
    return sha256(message);
}

// A signature over message by the own key, in the form of sigalg.
str sign_message(const tls_connection& c, int sigalg, const str& message) {
    // An empty own_key is the mark of an RSA identity. tls_own_credentials clears the EC key
    // before it looks for credentials, so a key of an earlier lookup cannot turn an RSA identity
    // into an ECDSA one.
    bool rsa = str_is_empty(c.own_key);
    if (rsa) {
        // The old RSA form signs the bare 36 bytes of MD5 (16) and SHA-1 (20) with no DigestInfo
        // around them. PSS gets the plain digest too, as its padding carries no DigestInfo; the
        // other RSA algorithms wrap the digest in one.
        if (sigalg == sigalg_legacy) return rsa_sign(c.own_rsa, md5(message) + sha1(message));
        if (is_pss(sigalg)) return rsa_sign_pss(c.own_rsa, signature_digest(sigalg, message));
        return rsa_sign(c.own_rsa, pkcs1_digest_info(signature_digest(sigalg, message)));
    }
    str digest = sigalg == sigalg_legacy ? sha1(message) : signature_digest(sigalg, message);
    str r, s;
    // An empty string is the sign of failure for all key types. Callers pass it to signing_failed
    // and must not put it on the wire.
    if (!p256_sign(c.own_key, digest, r, s)) return str();
    return ecdsa_signature_der(r, s);
}

// No signature was made (the RSA check failed, or the ECDSA key is bad):
// the handshake ends rather than send one.
bool signing_failed(tls_connection& c) {
    tls_log(c, 2, str_format("%sCould not sign the handshake", c.log_prefix));
    return fail(c, alert_internal_error);
}

// Counterpart of sign_message for the peer's key. The key type is settled by the certificate and
// the algorithm must belong to it, so an RSA algorithm named with a P-256 key is refused rather
// than tried. PSS and ECDSA with SHA-512 are refused here, matching the lists this side sends.
bool verify_message(const tls_certificate_info& key, int sigalg, const str& message,
                    const str& signature) {
    if (key.key_type == tls_key_rsa) {
        if (sigalg == sigalg_legacy)
            return rsa_verify(key.exponent, key.public_key, signature,
                              md5(message) + sha1(message));
        if (sigalg != sigalg_rsa_sha1 && sigalg != sigalg_rsa_sha256 &&
            sigalg != sigalg_rsa_sha384 && sigalg != sigalg_rsa_sha512)
            return false;
        return rsa_verify(key.exponent, key.public_key, signature,
                          pkcs1_digest_info(signature_digest(sigalg, message)));
    }
    if (key.key_type != tls_key_p256) return false;
    if (sigalg != sigalg_ecdsa_sha256 && sigalg != sigalg_ecdsa_sha384 &&
        sigalg != sigalg_ecdsa_sha1 && sigalg != sigalg_legacy)
        return false;
    str r, s;
    if (!ecdsa_signature_parse(signature, r, s)) return false;
    str digest = sigalg == sigalg_legacy ? sha1(message) : signature_digest(sigalg, message);
    return p256_verify(key.public_key, digest, r, s);
}

// The signature algorithm for the own key among those the peer listed (an
// empty list allows SHA-1 only, RFC 5246 section 7.4.1.4.1); -1 for none.
int choose_signature_algorithm(const tls_connection& c, int key_type, const str& peer_list) {
    // Below TLS 1.2 there is no algorithm field and the peer's list plays no part: the key type
    // alone settles the hashes.
    if (!is_tls12(c)) return sigalg_legacy;
    if (str_is_empty(peer_list))
        return key_type == tls_key_rsa ? sigalg_rsa_sha1 : sigalg_ecdsa_sha1;
    // Clients that list only PSS for RSA keys, or only the longer hashes
    // for ECDSA, are served as well; P-256 signs the leftmost 256 bits of
    // a longer digest.
    static const int rsa_order[] = {sigalg_rsa_sha256,     sigalg_rsa_sha384,
                                    sigalg_rsa_sha512,     sigalg_rsa_pss_sha256,
                                    sigalg_rsa_pss_sha384, sigalg_rsa_pss_sha512};
    // The order of these tables decides, not the order of the peer's list: a peer that lists
    // 0x0804 before 0x0401 still gets 0x0401 with an RSA key. 0x0804 is used when none of the
    // three PKCS#1 values is listed.
    static const int ec_order[] = {sigalg_ecdsa_sha256, sigalg_ecdsa_sha384, sigalg_ecdsa_sha512};
    if (key_type == tls_key_rsa) {
        for (int a : rsa_order)
            if (list_has(peer_list, a)) return a;
    } else {
        for (int a : ec_order)
            if (list_has(peer_list, a)) return a;
    }
    // The value for no match is -2, because -1 is sigalg_legacy and a valid answer. Callers have
    // to compare with -2; a test for a negative number would refuse every handshake below TLS 1.2.
    return -2;
}

// Chains that the engine's own roots do not vouch for may still be vouched
// for by the certificate store's trusted entries of the check type.
bool chain_trusted(const std::vector<str>& chain, const char* check_type,
                   tls_certificate_info& info) {
    int64_t now = int64_t(time(nullptr));
    bool client = std::strcmp(check_type, "client") == 0;
    if (client ? tls_verify_client_chain(chain, now, info) : tls_verify_chain(chain, now, info))
        return true;
    // The second opinion: the store builds an entry from the chain for this check type, and an
    // entry with at least one name counts as vouched for. The leaf is then read again so that a
    // true result comes with a filled info.
    certificate stored;
    make_certificate_from_chain(stored, str(check_type), chain, str());
    return !stored.names.empty() && tls_read_certificate(chain[0], info);
}

// Makes a fresh key pair for the group in ecdhe_group and returns the public half for the wire.
// The group has to be set before the call, and the private half stays in the connection until
// shared_secret uses it. A second call would replace it and break the agreement with the share
// already sent.
str own_key_share(tls_connection& c) {
    if (c.ecdhe_group == group_x25519) {
        c.ecdhe_private = x25519_private_key();
        return x25519_public_key(c.ecdhe_private);
    }
    c.ecdhe_private = p256_private_key();
    return p256_public_key(c.ecdhe_private);
}

// An empty result means that the peer's share is unusable, and callers end the handshake on it. A
// P-256 point is checked before the multiplication, because a point off the curve could reveal
// bits of the private key.
str shared_secret(const tls_connection& c, const str& peer) {
    if (c.ecdhe_group == group_x25519) return x25519(c.ecdhe_private, peer);
    if (!p256_valid_point(peer)) return str();
    return p256_ecdh(c.ecdhe_private, peer);
}

str pem_of(const str& der) {
    return str("-----BEGIN CERTIFICATE-----\r\n") + base64_encode(der, 16) +
           str("\r\n-----END CERTIFICATE-----");
}

void send_change_cipher_spec(tls_connection& c) {
    str body = str_one_byte;
    tls_trace(c, "send_change_cipher_spec", body);
    // In DTLS the record joins the queued flight and write_active is left alone here; over a
    // stream it goes out at once and the flag is set after it, so the ChangeCipherSpec itself is
    // sent before the flag changes.
    if (c.datagram) {
        dtls_queue_record(c, 20, body, 0);
        return;
    }
    send_record(c, 20, body);
    c.write_active = 1;
}

void send_finished(tls_connection& c) {
    // Clearing the flag here is what keeps a server from answering twice. After a resumed session
    // has sent its Finished early, the client's ChangeCipherSpec and Finished find the flag clear
    // and trigger nothing more.
    c.finished_pending = 0;
    // Computed before send_handshake adds this message to the transcript: a Finished covers all
    // messages before it but not itself.
    str data = finished_verify_data(c, true);
    tls_trace(c, "send_finished", data);
    send_handshake(c, 20, data);
}

// Each certificate has a three-byte length and the whole list has another. An empty chain gives
// the body 00 00 00, the form in which a client says that it has no certificate to offer.
void send_certificate(tls_connection& c, const std::vector<str>& chain) {
    str list;
    for (const str& der : chain)
        str_append(list, vec24(der));
    str body = vec24(list);
    tls_trace(c, "send_certificate", body);
    send_handshake(c, 11, body);
}

// Loads once per connection: a chain already present is kept. certificate_domain must therefore be
// settled before the first call, which is why the server reads the server name extension before it
// asks for credentials.
bool load_own_credentials(tls_connection& c) {
    if (!c.own_chain.empty()) return true;
    return tls_own_credentials(c.certificate_domain, c.own_chain, c.own_key, c.own_rsa);
}

// Takes the type from the end-entity certificate and not from the key, and parses it anew at each
// call. No chain or an unreadable certificate gives tls_key_none, which matches no cipher suite.
int own_key_type(const tls_connection& c) {
    if (c.own_chain.empty()) return tls_key_none;
    tls_certificate_info info;
    if (!tls_read_certificate(c.own_chain[0], info)) return tls_key_none;
    return info.key_type;
}

// ---- client role ----

bool process_server_hello(tls_connection& c, const str& body) {
    tls_trace(c, "process_server_hello", body);
    reader r(body);
    str version = r.fixed(2);
    c.params.server_random = r.fixed(32);
    c.session_id = r.vector(1);
    c.cipher_suite = r.fixed(2);
    int compression = r.number(1);
    // The extension block may be absent altogether, so a hello that ends after the compression
    // byte is valid. If the block is present it must reach exactly to the end of the body.
    str extensions = r.at_end() ? str() : r.vector(2);
    if (r.bad || !r.at_end()) return fail(c, alert_decode_error);
    // The client accepts just the version it put in its hello; an older answer is logged by name
    // and refused, with no second attempt at a lower version here.
    if (!str_equals(version, c.protocol_version)) {
        tls_log_server_version(c, version);
        return fail(c, alert_protocol_version);
    }
    int suite = suite_value(c.cipher_suite);
    // The four suites that send_client_hello offers. The two lists must change together, or a
    // server picking a newly offered suite would be refused here.
    if (suite != 0xc02b && suite != 0xc02c && suite != 0xc02f && suite != 0xc030)
        return fail(c, alert_illegal_parameter);
    if (compression != 0) return fail(c, alert_illegal_parameter);
    reader e(extensions);
    while (!e.at_end() && !e.bad) {
        int type = e.number(2);
        str data = e.vector(2);
        if (type == 0xff01) {
            // On a first handshake the field holds an empty verify value, which is the single
            // length byte zero. Other content would claim an earlier handshake that this
            // connection never had.
            if (!str_equals_bytes(data, "\x00", 1)) return fail(c, alert_handshake_failure);
            c.secure_renegotiation = 1;
        } else if (type == 0x0017) {
            c.extended_master_secret = 1;
        } else if (type == 0x000e) {
            if (!c.datagram) return fail(c, alert_illegal_parameter);
            reader u(data);
            str profiles = u.vector(2);
            str mki = u.vector(1);
            // The answer must name exactly one profile, two bytes long, from the two offered
            // (0x0001 and 0x0002). A list of two profiles has length 4 and is refused.
            if (u.bad || str_length(profiles) != 2 ||
                !list_has(str("\x00\x01\x00\x02", 4), suite_value(profiles)))
                return fail(c, alert_illegal_parameter);
            c.srtp_profile = profiles;
            c.srtp_mki = mki;
        }
    }
    if (e.bad) return fail(c, alert_decode_error);
    c.state = st_wait_server_certificate;
    return true;
}

// Splits the three-byte-length list into certificates, end-entity first. Empty entries are
// skipped, so a list made of nothing else comes back as an empty chain with a true result; callers
// have to test for that. More than ten certificates are refused.
bool read_chain(const str& body, std::vector<str>& chain) {
    reader r(body);
    reader list(r.vector(3));
    if (r.bad || !r.at_end()) return false;
    while (!list.at_end()) {
        str der = list.vector(3);
        if (list.bad) return false;
        if (!str_is_empty(der)) chain.push_back(der);
    }
    return chain.size() <= 10;
}

bool process_server_certificate(tls_connection& c, const str& body) {
    tls_trace(c, "process_certificate", body);
    std::vector<str> chain;
    if (!read_chain(body, chain)) return fail(c, alert_decode_error);
    if (chain.empty()) return fail(c, alert_unknown_ca);
    tls_certificate_info info;
    // The name of an earlier certificate must not survive: below, an empty peer_name is the sign
    // that verification failed.
    str_clear(c.peer_name);
    if (c.check_certificate) {
        // Two conditions have to hold: a trusted chain, and a certificate name that fits
        // server_name or else alternative_name. A trusted chain for another host leaves peer_name
        // empty and fails like an untrusted one, but the log then lists the names found.
        bool verified = chain_trusted(chain, "server", info);
        str tried;
        if (verified) {
            for (const str& name : info.names) {
                if (!str_is_empty(tried)) str_append_char(tried, ' ');
                str_append(tried, name);
            }
            c.peer_name = certificate_name_for_host(info.der, c.server_name);
            if (str_is_empty(c.peer_name))
                c.peer_name = certificate_name_for_host(info.der, c.alternative_name);
        }
        if (str_is_empty(c.peer_name)) {
            tls_log(c, 5,
                    str_format("Certificate for %s could not be verified against %s", c.server_name,
                               tried));
            fail(c, alert_certificate_unknown);
            tls_log(c, 6,
                    str("The following certificate needs to be imported in order to trust the "
                        "server"),
                    pem_of(chain[0]));
            return false;
        }
    } else {
        // Without the check the certificate still has to be readable, because its public key is
        // needed for the key exchange signature. Its first name is taken as peer_name without
        // being compared with the host.
        if (!tls_read_certificate(chain[0], info)) return fail(c, alert_bad_certificate);
        if (!info.names.empty()) c.peer_name = info.names[0];
    }
    const tls_suite* suite = tls_find_suite(suite_value(c.cipher_suite));
    // The suite already chosen in the server hello fixes the key type: ECDHE_RSA needs an RSA key,
    // and all else here a P-256 key. An RSA exponent may be up to four bytes, so 01 00 01 passes.
    int wanted = suite && suite->key_exchange == tls_kx_ecdhe_rsa ? tls_key_rsa : tls_key_p256;
    if (info.key_type != wanted ||
        (wanted == tls_key_rsa && (str_is_empty(info.public_key) || str_is_empty(info.exponent) ||
                                   str_length(info.exponent) > 4))) {
        c.rejected_certificate = chain[0];
        return fail(c, alert_unsupported_certificate);
    }
    c.server_certificate = info;
    c.state = st_wait_server_key_exchange;
    return true;
}

bool process_server_key_exchange(tls_connection& c, const str& body) {
    tls_trace(c, "process_server_key_exchange", body);
    reader r(body);
    int curve_type = r.number(1);
    int group = r.number(2);
    str point = r.vector(1);
    // The signed part is the raw bytes read so far, taken before the algorithm field moves the
    // position. For an X25519 share that is 1 + 2 + 1 + 32 = 36 bytes, for an uncompressed P-256
    // point 69.
    str params = str_left(body, r.pos);
    int sigalg = is_tls12(c) ? r.number(2) : sigalg_ecdsa_sha1;
    str signature = r.vector(2);
    if (r.bad || !r.at_end()) return fail(c, alert_decode_error);
    // Curve type 3 is a named curve, the one form in which the group number has a meaning. The
    // group must be one of the two in the client hello.
    if (curve_type != 3 || (group != group_x25519 && group != group_p256))
        return fail(c, alert_illegal_parameter);
    // Must match the list in the signature_algorithms extension of send_client_hello: a server may
    // not sign with an algorithm that it was not offered, even if verify_message could check it.
    static const int offered[] = {sigalg_ecdsa_sha256, sigalg_ecdsa_sha384, sigalg_rsa_sha256,
                                  sigalg_rsa_sha384, sigalg_rsa_sha512};
    bool known = false;
    for (int a : offered)
        known = known || a == sigalg;
    if (!known) return fail(c, alert_illegal_parameter);
    // Both randoms are part of the signed data, which ties the share to this handshake; a signed
    // share recorded from another connection fails here.
    str signed_data = c.params.client_random + c.params.server_random + params;
    if (!verify_message(c.server_certificate, sigalg, signed_data, signature)) {
        tls_log(c, 4, str_format("%sBad server key exchange signature", c.log_prefix));
        return fail(c, alert_decrypt_error);
    }
    // Stored after the signature has been checked, so that send_client_key_exchange never computes
    // with a share that the certificate's key did not sign.
    c.ecdhe_group = group;
    c.peer_key_share = point;
    // The server proved it holds the certificate's key: only now does its
    // fingerprint count.
    if (c.datagram) c.peer_fingerprint = certificate_fingerprint(c.server_certificate.der);
    c.state = st_wait_request_or_done;
    return true;
}

// The client's certificate, when the request asks for a type and authority
// that the own chain has; otherwise an empty list and no CertificateVerify.
void send_client_certificate(tls_connection& c) {
    reader r(c.certificate_request_body);
    str types = r.vector(1);
    // The algorithms of the request replace the peer's list, and send_certificate_verify picks
    // from the same list later. The field exists from TLS 1.2 on; reading it in an older version
    // would swallow the authorities.
    if (is_tls12(c)) c.peer_signature_algorithms = r.vector(2);
    reader authorities(r.vector(2));
    bool selected = false;
    int key_type = load_own_credentials(c) ? own_key_type(c) : tls_key_none;
    // The certificate types of the request: 1 is rsa_sign and 64 is ecdsa_sign. Without usable
    // credentials the value is -1 and the empty certificate list is sent.
    int wanted_type = key_type == tls_key_rsa ? 1 : key_type == tls_key_p256 ? 64 : -1;
    if (!r.bad && wanted_type > 0 && str_contains_char(types, uint8_t(wanted_type)) &&
        choose_signature_algorithm(c, key_type, c.peer_signature_algorithms) != -2) {
        // An empty authority list means that any issuer will do. Otherwise one certificate of the
        // own chain must have been issued by a listed name; looking at the whole chain finds a
        // root that is listed although it issued just the intermediate.
        selected = authorities.at_end();
        while (!selected && !authorities.at_end() && !authorities.bad) {
            str name = authorities.vector(2);
            for (const str& der : c.own_chain) {
                tls_certificate_info info;
                if (tls_read_certificate(der, info) && str_equals(info.issuer, name))
                    selected = true;
            }
        }
    }
    if (!selected) {
        // The stored request doubles as the flag for a CertificateVerify. Clearing it keeps
        // process_server_hello_done from sending a signature for a certificate that was not
        // presented.
        str_clear(c.certificate_request_body);
        send_certificate(c, std::vector<str>());
        return;
    }
    send_certificate(c, c.own_chain);
}

bool send_client_key_exchange(tls_connection& c) {
    // The own share is made after the server's parameters are known, since the server picks the
    // group. The secret is computed before anything is sent, so a bad server share ends the
    // handshake without a ClientKeyExchange.
    str share = own_key_share(c);
    str secret = shared_secret(c, c.peer_key_share);
    if (str_is_empty(secret)) return fail(c, alert_illegal_parameter);
    str body = vec8(share);
    tls_trace(c, "send_client_key_exchange", body);
    send_handshake(c, 16, body);
    // Comes after the message is sent and thus in the transcript over a stream: the extended
    // master secret covers the handshake up to and including the ClientKeyExchange. The server
    // keeps the same order by adding a received message before handling it.
    compute_master_secret(c, secret);
    return true;
}

// Signs every handshake message so far, up to the ClientKeyExchange.
bool send_certificate_verify(tls_connection& c) {
    // Gives the same answer as the choice in send_client_certificate, because neither the key nor
    // the peer's list has changed since. The signature is made before send_handshake adds this
    // message to the transcript.
    int sigalg = choose_signature_algorithm(c, own_key_type(c), c.peer_signature_algorithms);
    str signature = sign_message(c, sigalg, c.transcript);
    if (str_is_empty(signature)) return signing_failed(c);
    str body = (is_tls12(c) ? u16(sigalg) : str()) + vec16(signature);
    tls_trace(c, "send_certificate_verify", body);
    send_handshake(c, 15, body);
    return true;
}

bool process_server_hello_done(tls_connection& c, const str& body) {
    tls_trace(c, "process_server_hello_done", body);
    if (!str_is_empty(body)) return fail(c, alert_decode_error);
    // Both the server's certificate and its signed share must be there, as the messages below are
    // computed from them.
    if (c.server_certificate.key_type == tls_key_none || str_is_empty(c.peer_key_share))
        return fail(c, alert_unknown_ca);
    // The client's whole second flight leaves from here, in the order the protocol demands:
    // Certificate if one was requested, ClientKeyExchange, CertificateVerify, ChangeCipherSpec,
    // Finished. In DTLS the flight is opened first so that these messages belong to it.
    if (c.datagram) dtls_start_flight(c);
    if (!str_is_empty(c.certificate_request_body)) send_client_certificate(c);
    if (!send_client_key_exchange(c)) return false;
    if (!str_is_empty(c.certificate_request_body) && !send_certificate_verify(c)) return false;
    str_clear(c.certificate_request_body);
    // The ChangeCipherSpec is sent before the switch and the Finished after it, so that the
    // Finished is the first message under the new keys.
    send_change_cipher_spec(c);
    perform_change_cipher_spec(c);
    send_finished(c);
    c.state = st_wait_change_cipher_spec;
    return true;
}

// ---- server role ----

// The first suite of the client's list that this side can serve. An ECDSA
// certificate needs its curve among the client's groups (RFC 8422).
int choose_cipher_suite(const tls_connection& c, const str& suites, bool have_p256,
                        bool have_any_group) {
    int key_type = own_key_type(c);
    for (int i = 0; i + 1 < str_length(suites); i += 2) {
        int value = str_char_at(suites, i) << 8 | str_char_at(suites, i + 1);
        const tls_suite* s = tls_find_suite(value);
        if (!s) continue;
        if (is_tls12(c)) {
            if (s->key_exchange == tls_kx_ecdhe_ecdsa && key_type == tls_key_p256 && have_p256)
                return value;
            if (s->key_exchange == tls_kx_ecdhe_rsa && key_type == tls_key_rsa && have_any_group)
                return value;
        } else if (s->key_exchange == tls_kx_rsa && key_type == tls_key_rsa) {
            return value;
        }
    }
    return -1;
}

void send_server_hello(tls_connection& c) {
    c.params.server_random = make_random();
    str body = c.protocol_version + c.params.server_random;
    // A session id left in the connection is echoed, which tells the client that its session is
    // resumed. After a failed lookup process_client_hello has cleared it, so a new 32-byte id is
    // made here. Without a cache the id is empty and the client has nothing to resume.
    if (c.session_cache && !c.datagram) {
        if (str_is_empty(c.session_id)) c.session_id = random_bytes(32);
        str_append(body, vec8(c.session_id));
    } else {
        str_clear(c.session_id);
        str_append_char(body, 0);
    }
    str_append(body, c.cipher_suite);
    str_append_char(body, 0);
    str extensions;
    // Each extension is sent only when its flag or profile is set, and process_client_hello sets
    // those from the client's own hello: a server may not answer with an extension the client did
    // not send. If none applies the block is left out, length field included.
    if (c.secure_renegotiation) str_append(extensions, extension(0xff01, str_nul));
    if (c.extended_master_secret) str_append(extensions, extension(0x0017, str()));
    if (c.datagram && !str_is_empty(c.srtp_profile))
        str_append(extensions, extension(0x000e, vec16(c.srtp_profile) + vec8(c.srtp_mki)));
    if (!str_is_empty(extensions)) str_append(body, vec16(extensions));
    tls_trace(c, "send_server_hello", body);
    send_handshake(c, 2, body);
}

// ECDHE parameters signed with the own key over both randoms.
bool send_server_key_exchange(tls_connection& c, int sigalg) {
    // Needs ecdhe_group and the server random, so it follows send_server_hello. The signature
    // covers the same bytes that open the message body; a change to the layout of params has to be
    // made in both by keeping the one variable.
    str share = own_key_share(c);
    str params = str_bytes(3, uint8_t(c.ecdhe_group >> 8), uint8_t(c.ecdhe_group)) + vec8(share);
    str signature =
        sign_message(c, sigalg, c.params.client_random + c.params.server_random + params);
    if (str_is_empty(signature)) return signing_failed(c);
    str body = params + (is_tls12(c) ? u16(sigalg) : str()) + vec16(signature);
    tls_trace(c, "send_server_key_exchange", body);
    send_handshake(c, 12, body);
    return true;
}

// Types ecdsa_sign and rsa_sign, the signature algorithms this side checks,
// and the trusted roots and client authorities as authorities (none in DTLS,
// where browsers present self-signed certificates).
void send_certificate_request(tls_connection& c) {
    str authorities;
    if (!c.datagram)
        for (const str& subject : tls_client_authority_names())
            str_append(authorities, vec16(subject));
    str algorithms = u16(sigalg_ecdsa_sha256) + u16(sigalg_ecdsa_sha384) + u16(sigalg_rsa_sha256) +
                     u16(sigalg_rsa_sha384) + u16(sigalg_rsa_sha512);
    // The bytes 2, 64, 1 are a count of two and the two certificate types. An empty authority list
    // still takes its two length bytes, and the algorithm list is left out below TLS 1.2, where a
    // client would read it as authorities.
    str body = str_bytes(2, 64, 1) + (is_tls12(c) ? vec16(algorithms) : str()) + vec16(authorities);
    tls_trace(c, "send_certificate_request", body);
    send_handshake(c, 13, body);
}

void send_hello_done(tls_connection& c) {
    tls_trace(c, "send_hello_done", str());
    send_handshake(c, 14, str());
}

bool process_client_hello(tls_connection& c, const str& body) {
    tls_trace(c, "process_client_hello", body);
    c.params.client = 0;
    reader r(body);
    str version = r.fixed(2);
    // Kept apart from the negotiated version, because the RSA key exchange carries the version the
    // client first offered and process_client_key_exchange needs it. A client offering 0x0302 is
    // served with 0x0301, but its secret still names 0x0302.
    c.client_hello_version = version;
    c.params.client_random = r.fixed(32);
    c.session_id = r.vector(1);
    if (c.datagram) r.vector(1);  // cookie: this side never asks for one
    str suites = r.vector(2);
    str compressions = r.vector(1);
    str extensions = r.at_end() ? str() : r.vector(2);
    if (r.bad || str_length(c.session_id) > 32) return fail(c, alert_decode_error);
    int major = str_char_at(version, 0), minor = str_char_at(version, 1);
    int v = major << 8 | minor;
    bool newest;
    if (c.datagram) {
        // DTLS versions count downwards, so a greater number is an older version: 0xfeff (DTLS
        // 1.0) is refused, while 0xfefd and anything below it is answered with DTLS 1.2.
        if (major != 0xfe || v > 0xfefd) {
            tls_log(
                c, 7,
                str_format("%sDTLS version %d.%d is not supported", c.log_prefix, major, minor));
            return fail(c, alert_protocol_version);
        }
        c.protocol_version = str("\xfe\xfd", 2);
        newest = true;
    } else {
        if (v <= 0x0300) {
            c.protocol_version = str("\x03\x01", 2);
            tls_log(c, 7,
                    str_format("%sSSL version %d.%d is not supported", c.log_prefix, major, minor));
            return fail(c, alert_protocol_version);
        }
        // Whatever is offered maps to one of two versions: 0x0303 and above to TLS 1.2, 0x0301 and
        // 0x0302 to TLS 1.0. A TLS 1.1 client is therefore subject to the same switch as a TLS 1.0
        // one.
        newest = v >= 0x0303;
        c.protocol_version = newest ? str("\x03\x03", 2) : str("\x03\x01", 2);
        if (!newest && !tls_allows_tls10()) {
            tls_log(c, 5,
                    str_format("%sTLS version %d.%d is turned off (tls_allow_tls10)", c.log_prefix,
                               major, minor));
            return fail(c, alert_protocol_version);
        }
    }
    // A client that fell back from a failed newer attempt while this side
    // speaks that newer version is being downgraded (RFC 7507).
    if (list_has(suites, 0x5600) && !newest) return fail(c, alert_inappropriate_fallback);
    // The suite value 0x00ff is the signal of clients that announce secure renegotiation without
    // the extension; either form leads to the extension in the server hello.
    if (list_has(suites, 0x00ff)) c.secure_renegotiation = 1;
    // The list must contain the null method, since that is the one the server hello answers with.
    if (!str_contains_char(compressions, 0)) return fail(c, alert_illegal_parameter);

    bool groups_sent = false, has_x25519 = false, has_p256 = false;
    reader e(extensions);
    while (!e.at_end() && !e.bad) {
        int type = e.number(2);
        str data = e.vector(2);
        reader d(data);
        switch (type) {
            case 0x0000: {  // server_name
                reader names(d.vector(2));
                while (!names.at_end() && !names.bad) {
                    int name_type = names.number(1);
                    str name = names.vector(2);
                    // Entries of a type other than host name are skipped. After a failed read the
                    // loop condition ends the search.
                    if (name_type != 0 || names.bad) continue;
                    // The first host name is remembered in lower case even if no certificate
                    // exists for it. certificate_domain is set just for a name with credentials of
                    // its own; if it stays empty, the default identity is looked up.
                    if (str_is_empty(c.requested_name)) c.requested_name = str_lower(name);
                    if (tls_has_credentials(name) || has_certificate(str("domain"), name)) {
                        c.certificate_domain = name;
                        break;
                    }
                }
                break;
            }
            case 0x000a: {  // supported_groups
                str groups = d.vector(2);
                groups_sent = true;
                has_x25519 = list_has(groups, group_x25519);
                has_p256 = list_has(groups, group_p256);
                break;
            }
            case 0x000d:  // signature_algorithms
                c.peer_signature_algorithms = d.vector(2);
                break;
            case 0x000e:  // use_srtp
                if (c.datagram) {
                    c.offered_srtp_profiles = d.vector(2);
                    c.srtp_mki = d.vector(1);
                    // Takes the first profile of the client's list that is 0x0001 or 0x0002, so
                    // the client's preference counts. With no match srtp_profile is not set here,
                    // and send_server_hello answers without the extension if it is empty.
                    for (int i = 0; i + 1 < str_length(c.offered_srtp_profiles); i += 2) {
                        str profile = str_substr(c.offered_srtp_profiles, i, 2);
                        int p = suite_value(profile);
                        if (p == 0x0001 || p == 0x0002) {
                            c.srtp_profile = profile;
                            break;
                        }
                    }
                }
                break;
            case 0x0017:  // extended_master_secret
                c.extended_master_secret = 1;
                break;
            case 0xff01:  // renegotiation_info: empty on a first handshake
                if (!str_equals_bytes(data, "\x00", 1)) return fail(c, alert_handshake_failure);
                c.secure_renegotiation = 1;
                break;
            default:
                break;
        }
    }
    if (e.bad) return fail(c, alert_decode_error);
    // A client that sends no group list is taken to support P-256. One that lists only other
    // groups leaves both flags false: ecdhe_group still becomes P-256, but choose_cipher_suite
    // then refuses all ECDHE suites, so the value is not used.
    if (!groups_sent) has_p256 = true;
    c.ecdhe_group = has_x25519 ? group_x25519 : group_p256;

    if (c.session_cache && !c.datagram && !str_is_empty(c.session_id)) {
        // The lookup comes first because the suite compared with the client's list is the one in
        // the connection after it. A session whose suite the client no longer offers is treated as
        // not found.
        if (session_lookup(c) && list_has(suites, suite_value(c.cipher_suite))) {
            tls_log(
                c, 7,
                str_format("%sResuming session %s", c.log_prefix, hex_encode(c.session_id, false)));
            // In a resumed handshake the server finishes first: hello, ChangeCipherSpec and
            // Finished go out at once, with no certificate or key exchange, and the client's
            // ChangeCipherSpec and Finished follow.
            send_server_hello(c);
            send_change_cipher_spec(c);
            perform_change_cipher_spec(c);
            send_finished(c);
            c.state = st_wait_change_cipher_spec;
            return true;
        }
        tls_log(
            c, 7,
            str_format("%sSession %s not found", c.log_prefix, hex_encode(c.session_id, false)));
        // Whatever the lookup may have put here has to go before a full handshake: an old id would
        // look like a resumption to the client, and an old client_domain would credit this peer
        // with a name it has not proved.
        str_clear(c.session_id);
        str_clear(c.client_domain);
        str_clear(c.params.master_secret);
    }

    // Runs after the extensions, which may have set certificate_domain, and before the suite and
    // signature choices, which depend on the type of the loaded key.
    if (!load_own_credentials(c)) {
        tls_log(c, 4, str_format("%sNo certificate available", c.log_prefix));
        return fail(c, alert_handshake_failure);
    }
    if (!str_is_empty(c.certificate_domain))
        tls_log(c, 7,
                str_format("%sReceived client hello for domain %s", c.log_prefix,
                           c.certificate_domain));
    int suite = choose_cipher_suite(c, suites, has_p256, has_p256 || has_x25519);
    if (suite < 0) {
        tls_log(c, 5, str_format("%sNo common cipher suite in client hello", c.log_prefix));
        return fail(c, alert_handshake_failure);
    }
    c.cipher_suite = u16(suite);
    int sigalg = choose_signature_algorithm(c, own_key_type(c), c.peer_signature_algorithms);
    if (sigalg == -2) {
        tls_log(c, 5, str_format("%sNo common signature algorithm in client hello", c.log_prefix));
        return fail(c, alert_handshake_failure);
    }
    const tls_suite* chosen = tls_find_suite(suite);

    send_server_hello(c);
    send_certificate(c, c.own_chain);
    // With RSA key exchange the certificate's own key receives the secret, so there are no signed
    // parameters to send.
    if (chosen->key_exchange != tls_kx_rsa && !send_server_key_exchange(c, sigalg)) return false;
    bool request = c.datagram || c.request_client_certificate;
    if (request) send_certificate_request(c);
    send_hello_done(c);
    // A client that is asked must answer with a Certificate message, even an empty one, so the
    // next state depends on the request and not on what the client has.
    c.state = request ? st_wait_client_certificate : st_wait_client_key_exchange;
    return true;
}

bool process_client_certificate(tls_connection& c, const str& body) {
    tls_trace(c, "process_certificate", body);
    std::vector<str> chain;
    if (!read_chain(body, chain)) return fail(c, alert_decode_error);
    c.state = st_wait_client_key_exchange;
    // No certificate is a valid answer: the handshake goes on, peer_sent_certificate stays unset
    // and no CertificateVerify is awaited.
    if (chain.empty()) return true;
    // Set before the certificate is judged. The client sends its CertificateVerify whether or not
    // this side trusts the chain, so the message has to be expected even when the certificate is
    // ignored.
    c.peer_sent_certificate = 1;
    tls_certificate_info info;
    if (c.datagram) {
        // Browsers present self-signed certificates; the fingerprint of the
        // session description vouches for them once the key is proven.
        if (!tls_read_certificate(chain[0], info) || info.key_type != tls_key_p256)
            return fail(c, alert_unsupported_certificate);
        c.client_certificate = info;
        return true;
    }
    if (chain_trusted(chain, "client", info) && !info.names.empty() &&
        (info.key_type == tls_key_p256 || info.key_type == tls_key_rsa)) {
        // Filled in for a trusted chain with a name and a supported key. Otherwise
        // client_certificate keeps the type tls_key_none, by which process_certificate_verify
        // knows to skip the signature. client_domain is not set yet, since the key is still
        // unproven.
        c.client_certificate = info;
        tls_log(c, 9, str_format("Client cert domain %s", info.names[0]));
    } else {
        tls_log(c, 4,
                str("Client certificate was present, but could not be verified and therefore was "
                    "ignored"));
    }
    return true;
}

bool process_client_key_exchange(tls_connection& c, const str& body) {
    tls_trace(c, "process_client_key_exchange", body);
    reader r(body);
    const tls_suite* suite = tls_find_suite(suite_value(c.cipher_suite));
    str secret;
    if (suite && suite->key_exchange == tls_kx_rsa) {
        // A malformed block yields a random secret and shows up only as a
        // Finished mismatch (RFC 5246 section 7.4.7.1).
        str encrypted = r.vector(2);
        // Just the outer framing is reported as an error. It is visible to anyone on the wire, so
        // this alert tells nothing about the decrypted content.
        if (r.bad || !r.at_end()) return fail(c, alert_decode_error);
        secret = rsa_decrypt_secret(c.own_rsa, encrypted, 48, c.client_hello_version);
    } else {
        str point = r.vector(1);
        if (r.bad || !r.at_end()) return fail(c, alert_decode_error);
        // Uses the private half that own_key_share left in the connection when the server's
        // parameters were sent.
        secret = shared_secret(c, point);
        if (str_is_empty(secret)) return fail(c, alert_illegal_parameter);
    }
    compute_master_secret(c, secret);
    c.state = c.peer_sent_certificate ? st_wait_certificate_verify : st_wait_change_cipher_spec;
    return true;
}

// The transcript still ends with the ClientKeyExchange here.
bool process_certificate_verify(tls_connection& c, const str& body) {
    tls_trace(c, "process_certificate_verify", body);
    reader r(body);
    int sigalg = is_tls12(c) ? r.number(2) : sigalg_legacy;
    str signature = r.vector(2);
    if (r.bad || !r.at_end()) return fail(c, alert_decode_error);
    // Set before the checks, as an ignored certificate also continues with the ChangeCipherSpec;
    // the failing path below ends by its alert.
    c.state = st_wait_change_cipher_spec;
    if (c.client_certificate.key_type == tls_key_none) return true;  // not verified: ignored
    if (!verify_message(c.client_certificate, sigalg, c.transcript, signature)) {
        // In DTLS the fingerprint of this certificate identifies the peer, so a bad signature ends
        // the handshake. Over TLS the certificate is optional: it is wiped and the client carries
        // on without a name.
        if (c.datagram) return fail(c, alert_decrypt_error);
        tls_log(c, 4,
                str("Client certificate was present, but could not be verified and therefore was "
                    "ignored"));
        c.client_certificate = tls_certificate_info();
        return true;
    }
    if (c.datagram) {
        c.peer_fingerprint = certificate_fingerprint(c.client_certificate.der);
        return true;
    }
    // The one place in this flow where a certificate name becomes client_domain: the chain was
    // trusted and the signature over this transcript has shown that the peer holds the key.
    if (!c.client_certificate.names.empty()) {
        c.client_domain = c.client_certificate.names[0];
        if (c.session_cache) session_set_client_domain(c);
    }
    return true;
}

bool process_finished(tls_connection& c, const str& body) {
    tls_trace(c, "process_finished", body);
    str expected = finished_verify_data(c, false);
    // All differences are collected with OR and judged once at the end, so the time taken does not
    // show how many leading bytes were right. A wrong length counts as a difference by itself,
    // which also makes an empty body fail.
    uint8_t difference = str_length(body) == str_length(expected) ? 0 : 1;
    for (int i = 0; i < str_length(expected) && i < str_length(body); i++)
        difference |= uint8_t(str_char_at(body, i) ^ str_char_at(expected, i));
    if (difference) {
        tls_log(c, 3, str_format("%sFinished failed", c.log_prefix));
        return fail(c, is_tls12(c) ? alert_decrypt_error : 21);
    }
    c.established = 1;
    return true;
}

// Whether a message of this type may come now; the table of the order.
bool expected_now(const tls_connection& c, int type) {
    int s = c.state;
    if (c.params.client) {
        switch (type) {
            case 2:
                return s == st_wait_server_hello;
            case 11:
                return s == st_wait_server_certificate;
            case 12:
                return s == st_wait_server_key_exchange;
            case 13:
                return s == st_wait_request_or_done;
            case 14:
                return s == st_wait_request_or_done || s == st_wait_server_done;
            case 20:
                return s == st_wait_finished;
        }
        return false;
    }
    switch (type) {
        case 1:
            return s == st_start;
        case 11:
            return s == st_wait_client_certificate;
        case 16:
            return s == st_wait_client_key_exchange;
        case 15:
            return s == st_wait_certificate_verify;
        case 20:
            return s == st_wait_finished;
    }
    return false;
}

}  // namespace

void tls_start_handshake(tls_connection& c) {
    c.params.client = 1;
    send_client_hello(c);
}

// Also used for the repeat in DTLS, where the hello is the same but for the cookie. It sets the
// role and state itself, so it can be called directly.
void send_client_hello(tls_connection& c) {
    c.params.client = 1;
    c.state = st_wait_server_hello;
    c.protocol_version = c.datagram ? str("\xfe\xfd", 2) : str("\x03\x03", 2);
    // A repeat after a HelloVerifyRequest keeps the first random (RFC 6347).
    if (str_is_empty(c.params.client_random)) c.params.client_random = make_random();
    str body = c.protocol_version + c.params.client_random + vec8(c.session_id);
    if (c.datagram) str_append(body, vec8(c.cookie));
    // Every suite here uses ECDHE, so the client always expects a ServerKeyExchange; its state
    // order has no path without one.
    str_append(body, vec16(u16(0xc02b) + u16(0xc02c) + u16(0xc02f) + u16(0xc030)));
    str_append(body, str_bytes(1, 0));
    str extensions;
    if (!str_is_empty(c.server_name)) {
        // One entry: the type byte zero for a host name, then the name with its length. The
        // extension wraps it in a list length, the form process_client_hello reads on the other
        // side.
        str entry = str_nul + vec16(c.server_name);
        str_append(extensions, extension(0x0000, vec16(entry)));
    }
    str_append(extensions, extension(0x000a, vec16(u16(group_x25519) + u16(group_p256))));
    // One point format, 0 for uncompressed, which fits the 65-byte P-256 points used here.
    str_append(extensions, extension(0x000b, str_bytes(1, 0)));
    str_append(extensions,
               extension(0x000d, vec16(u16(sigalg_ecdsa_sha256) + u16(sigalg_ecdsa_sha384) +
                                       u16(sigalg_rsa_sha256) + u16(sigalg_rsa_sha384) +
                                       u16(sigalg_rsa_sha512))));
    str_append(extensions, extension(0x0017, str()));
    str_append(extensions, extension(0xff01, str_nul));
    if (c.datagram)
        str_append(extensions, extension(0x000e, vec16(u16(0x0001) + u16(0x0002)) + str_nul));
    str_append(body, vec16(extensions));
    tls_trace(c, "send_client_hello", body);
    send_handshake(c, 1, body);
}

void tls_log_server_version(const tls_connection& c, const str& version) {
    // A version that is not two bytes long counts as 0 and is logged as 0.0. Unlisted values are
    // printed byte by byte: DTLS 1.0, 0xfeff, appears as version 254.255.
    int v = str_length(version) == 2 ? str_char_at(version, 0) << 8 | str_char_at(version, 1) : 0;
    str text = v == 0x0300   ? str("SSL 3.0")
               : v == 0x0301 ? str("TLS 1.0")
               : v == 0x0302 ? str("TLS 1.1")
                             : str_format("version %d.%d", v >> 8, v & 0xff);
    str peer = str_is_empty(c.server_name) ? str("without a name") : c.server_name;
    tls_log(c, 3,
            str_format("%sServer %s answered in %s; this side speaks %s only", c.log_prefix, peer,
                       text, str(c.datagram ? "DTLS 1.2" : "TLS 1.2")));
}

void send_handshake(tls_connection& c, int type, const str& body) {
    if (c.datagram) {
        dtls_send_handshake(c, type, body);
        return;
    }
    // The four-byte header is the type and a 24-bit length; an empty ServerHelloDone is 0e 00 00
    // 00. The header is part of the transcript, and both ends must hash the same bytes or the
    // Finished check fails.
    str message = u8(type) + u24(str_length(body)) + body;
    if (type != 0) str_append(c.transcript, message);
    send_record(c, 22, message);
}

void process_handshake(tls_connection& c, const str& body) {
    // Records and messages need not line up: one record can carry several messages and one message
    // can span records. Bytes are collected here and taken off message by message, and an
    // incomplete rest waits for the next call.
    str_append(c.handshake_input, body);
    // The failed flag is tested in each round so that messages queued behind a refused one are not
    // handled.
    while (!c.failed && str_length(c.handshake_input) >= 4) {
        const str& in = c.handshake_input;
        int type = str_char_at(in, 0);
        int length = str_char_at(in, 1) << 16 | str_char_at(in, 2) << 8 | str_char_at(in, 3);
        if (length > max_handshake_message) {
            send_alert(c, alert_decode_error, 2);
            break;
        }
        if (str_length(in) < length + 4) break;
        // The message is copied out before the buffer is cut, because in refers to that buffer and
        // changes with the next line. whole keeps the header for the transcript; the handler's
        // body starts after it.
        str whole = str_left(in, length + 4);
        c.handshake_input = str_from(in, length + 4);
        handle_handshake_message(c, type, str_from(whole, 4), whole);
    }
}

void handle_handshake_message(tls_connection& c, int type, const str& body, const str& whole) {
    // A HelloRequest is ignored in any state and stays out of the transcript, as TLS leaves it out
    // of the handshake hashes.
    if (type == 0 && c.params.client) {
        tls_trace(c, "process_hello_request", body);  // no renegotiation
        return;
    }
    if (!expected_now(c, type)) {
        // A hello that comes after the first one gets its own alert, so that a client trying to
        // renegotiate learns the reason; all else out of order is an unexpected message.
        if (type == 1 && !c.params.client && c.state != st_start) {
            tls_log(c, 5, str_format("%sRefusing a second client hello", c.log_prefix));
            send_alert(c, alert_no_renegotiation, 2);
            return;
        }
        tls_log(c, 5, str_format("%sUnexpected handshake message %d", c.log_prefix, type));
        send_alert(c, alert_unexpected_message, 2);
        return;
    }
    // CertificateVerify and Finished are checked against the transcript
    // before they join it.
    if (type != 15 && type != 20) str_append(c.transcript, whole);
    switch (type) {
        case 1:
            process_client_hello(c, body);
            break;
        case 2:
            process_server_hello(c, body);
            break;
        case 11:
            if (c.params.client)
                process_server_certificate(c, body);
            else
                process_client_certificate(c, body);
            break;
        case 12:
            process_server_key_exchange(c, body);
            break;
        case 13:
            tls_trace(c, "certificate_request", body);
            c.certificate_request_body = body;
            // The request is only stored: the answer has to wait for the ServerHelloDone. The new
            // state also refuses a second request.
            c.state = st_wait_server_done;
            break;
        case 14:
            process_server_hello_done(c, body);
            break;
        case 15:
            process_certificate_verify(c, body);
            str_append(c.transcript, whole);
            break;
        case 16:
            process_client_key_exchange(c, body);
            break;
        case 20:
            // On a mismatch nothing below may happen: no session is kept, no keys are exported and
            // the state does not reach st_done.
            if (!process_finished(c, body)) break;
            // A full handshake's session is kept once the client proved it
            // holds the master secret.
            if (!c.params.client && c.finished_pending && c.session_cache && !c.datagram)
                session_store(c);
            // Must come before send_finished, since the server's Finished in a full handshake also
            // covers the client's. The session test above reads finished_pending and so has to
            // come before send_finished clears it.
            str_append(c.transcript, whole);
            if (c.datagram) dtls_export_keys(c);
            if (c.finished_pending) send_finished(c);
            c.state = st_done;
            break;
    }
}

void process_change_cipher_spec(tls_connection& c, const str& body) {
    tls_trace(c, "process_change_cipher_spec", body);
    // Leftover handshake bytes mean that a message was cut in two by the change of keys. It is
    // refused, since the first half would have come under the old protection and the rest under
    // the new.
    if (c.state != st_wait_change_cipher_spec || !str_is_empty(c.handshake_input) ||
        !str_equals(body, str_one_byte)) {
        if (c.datagram) return;  // a stray or repeated one in DTLS is dropped
        tls_log(c, 5, str_format("%sUnexpected ChangeCipherSpec", c.log_prefix));
        send_alert(c, alert_unexpected_message, 2);
        return;
    }
    c.read_active = 1;
    if (c.datagram) counter_increment(c.read_epoch);
    // Server in a full handshake: its own ChangeCipherSpec follows at once, but its Finished waits
    // in finished_pending until handle_handshake_message has checked the client's. On a resumed
    // session the flag is already clear and nothing is sent.
    if (c.finished_pending && !c.params.client) {
        if (c.datagram) dtls_start_flight(c);
        send_change_cipher_spec(c);
        perform_change_cipher_spec(c);
    }
    c.state = st_wait_finished;
}

bool tls_own_credentials(const str& name, std::vector<str>& chain, str& ec_key, rsa_key& rsa) {
    chain.clear();
    str_clear(ec_key);
    // Order of choice: the registry's entry for the name, the store's entry for the name, the
    // registry's default, then whatever the store returns. A name known only to the store thus
    // wins over the registry's default, while an unknown name gets that default if there is one.
    bool named = !str_is_empty(name);
    bool in_store = named && has_certificate(str("domain"), name);
    // The registry hands out a P-256 key in ec_key and leaves rsa untouched; the store lookup
    // below fills rsa and leaves ec_key empty, which makes sign_message use RSA. An empty chain
    // counts as no credentials.
    if ((named && tls_has_credentials(name)) || (!in_store && tls_has_credentials(str())))
        return tls_find_credentials(name, chain, ec_key) && !chain.empty();
    return certificate_store::get_domain_key(name, chain, rsa);
}
