// DER certificate reading, chain checks and the registry of own chains.
#include "crypto/tls_credentials.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "base/encoding.h"
#include "base/mutex.h"
#include "crypto/certificate.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha384.h"
#include "crypto/sha512.h"

namespace {

// OID content bytes.
const char oid_ec_public_key[] = "\x2a\x86\x48\xce\x3d\x02\x01";
const char oid_prime256v1[] = "\x2a\x86\x48\xce\x3d\x03\x01\x07";
const char oid_rsa_encryption[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01";
const char oid_ecdsa_sha256[] = "\x2a\x86\x48\xce\x3d\x04\x03\x02";
const char oid_ecdsa_sha384[] = "\x2a\x86\x48\xce\x3d\x04\x03\x03";
const char oid_rsa_sha1[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x05";
const char oid_rsa_sha256[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b";
const char oid_rsa_sha384[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c";
const char oid_rsa_sha512[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0d";
const char oid_common_name[] = "\x55\x04\x03";
const char oid_subject_alt_name[] = "\x55\x1d\x11";
const char oid_basic_constraints[] = "\x55\x1d\x13";

// strlen can measure these constants because none of them contains a zero byte.
bool oid_is(const str& content, const char* oid) {
    return str_equals_bytes(content, oid, int(strlen(oid)));
}

// Reads one DER element at pos: tag, content and the whole element; moves
// pos behind it. False when the element does not fit.
bool der_next(const str& s, int& pos, int& tag, str& content, str* whole = nullptr) {
    int n = str_length(s);
    if (pos + 2 > n) return false;
    int start = pos;
    // Set before the length is checked, so tag may have changed even when the call fails; pos and
    // content have not. Only one-byte tags are understood.
    tag = str_char_at(s, pos);
    int first = str_char_at(s, pos + 1);
    int i = pos + 2;
    int64_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        // Long form: the low seven bits count the length bytes. 82 01 0a gives 1 * 256 + 10 = 266.
        // A count of 0, the indefinite form, is refused, and so are more than three bytes, which
        // keeps the length below 16 MiB.
        int count = first & 0x7f;
        if (count == 0 || count > 3 || i + count > n) return false;
        for (int k = 0; k < count; k++)
            length = length << 8 | str_char_at(s, i + k);
        i += count;
    }
    if (length > n - i) return false;
    content = str_substr(s, i, int(length));
    if (whole) *whole = str_substr(s, start, i + int(length) - start);
    pos = i + int(length);
    return true;
}

// A UTCTime or GeneralizedTime; false when malformed.
bool read_time(int tag, const str& t, int64_t& out) {
    // der_time answering 0 is taken as malformed.
    out = der_time(tag, t);
    return out != 0;
}

// Takes the content of a Name: a sequence of SETs, each holding attributes made of an OID and a
// value. Every common name is added, whatever string type it has.
void read_common_names(const str& name, std::vector<str>& names) {
    int pos = 0, tag;
    str set;
    while (der_next(name, pos, tag, set)) {
        int p2 = 0;
        str attribute;
        while (der_next(set, p2, tag, attribute)) {
            int p3 = 0;
            str oid, value;
            if (der_next(attribute, p3, tag, oid) && oid_is(oid, oid_common_name) &&
                der_next(attribute, p3, tag, value))
                names.push_back(value);
        }
    }
}

// Walks the certificate's extensions and takes two of them, the DNS names and the CA flag. One
// that does not parse is passed over and the walk goes on.
void read_extensions(const str& list, tls_certificate_info& out) {
    int pos = 0, tag;
    str extension;
    while (der_next(list, pos, tag, extension)) {
        int p = 0;
        str oid, value;
        if (!der_next(extension, p, tag, oid)) continue;
        if (!der_next(extension, p, tag, value)) continue;
        // The flag is optional, so a BOOLEAN here means that the value is the element after it.
        if (tag == 0x01 && !der_next(extension, p, tag, value)) continue;  // critical flag
        if (tag != 0x04) continue;
        int q = 0;
        str inner;
        // The OCTET STRING holds another DER element; inner is the content of that one.
        if (!der_next(value, q, tag, inner)) continue;
        if (oid_is(oid, oid_subject_alt_name)) {
            int r = 0;
            str entry;
            // Tag 0x82 is a DNS name; other kinds of alternative name are left out.
            while (der_next(inner, r, tag, entry))
                if (tag == 0x82) out.names.push_back(entry);
        } else if (oid_is(oid, oid_basic_constraints)) {
            int r = 0;
            str flag;
            // The flag defaults to false in DER, so an empty sequence leaves is_ca as it was.
            if (der_next(inner, r, tag, flag) && tag == 0x01 && str_length(flag) == 1)
                out.is_ca = str_char_at(flag, 0) != 0;
        }
    }
}

// False means the structure is broken and fails the whole certificate. A key of a kind not handled
// here returns true with no key stored, so the certificate can still be read and compared.
bool read_public_key(const str& spki, tls_certificate_info& out) {
    int pos = 0, tag;
    str algorithm, bits;
    if (!der_next(spki, pos, tag, algorithm) || !der_next(spki, pos, tag, bits) || tag != 0x03 ||
        str_length(bits) < 1)
        return false;
    int p = 0;
    str oid, parameters;
    if (!der_next(algorithm, p, tag, oid)) return false;
    // The first byte of a BIT STRING counts its unused bits and is not part of the key.
    str key = str_from(bits, 1);
    if (oid_is(oid, oid_ec_public_key)) {
        if (!der_next(algorithm, p, tag, parameters) || !oid_is(parameters, oid_prime256v1))
            return true;  // another curve: no usable key
        if (!p256_valid_point(key)) return true;
        out.key_type = tls_key_p256;
        out.public_key = key;
    } else if (oid_is(oid, oid_rsa_encryption)) {
        int q = 0;
        str sequence, n, e;
        if (!der_next(key, q, tag, sequence)) return true;
        int r = 0;
        if (!der_next(sequence, r, tag, n) || !der_next(sequence, r, tag, e)) return true;
        // DER puts a zero byte before a number whose top bit is set; the modulus and exponent are
        // kept without it.
        while (str_length(n) > 0 && str_char_at(n, 0) == 0)
            n = str_from(n, 1);
        while (str_length(e) > 0 && str_char_at(e, 0) == 0)
            e = str_from(e, 1);
        out.key_type = tls_key_rsa;
        out.public_key = n;
        out.exponent = e;
    }
    return true;
}

// Guards the two authority lists and the credentials map below. The functions here copy what they
// need and release it before parsing or checking signatures.
mutex credentials_mutex{lock_rank_tls_credentials};
std::vector<str> trusted_roots;
std::vector<str> client_authorities;  // DER, in the certificates table's order

struct own_credentials {
    std::vector<str> chain;
    str key;
};
// Keyed by lower-case name; the entry under the empty name is the fallback in
// tls_find_credentials.
std::map<str, own_credentials, str_less_fn> credentials;

}  // namespace

// Reads the outer three parts, then the fields of the signed part in their fixed order. On false,
// out may be partly filled. der must not refer to a member of out, which is cleared first.
bool tls_read_certificate(const str& der, tls_certificate_info& out) {
    out = tls_certificate_info();
    out.der = der;
    int pos = 0, tag;
    str certificate;
    if (!der_next(der, pos, tag, certificate) || tag != 0x30) return false;
    int p = 0;
    str tbs, algorithm, signature;
    // The signature covers the signed part with its tag and length, so the whole element is kept
    // as well as its content.
    if (!der_next(certificate, p, tag, tbs, &out.tbs) || tag != 0x30) return false;
    if (!der_next(certificate, p, tag, algorithm) || tag != 0x30) return false;
    if (!der_next(certificate, p, tag, signature) || tag != 0x03 || str_length(signature) < 1)
        return false;
    int q = 0;
    str oid;
    if (!der_next(algorithm, q, tag, oid)) return false;
    out.signature_algorithm = oid;
    out.signature = str_from(signature, 1);

    int t = 0;
    str field;
    if (!der_next(tbs, t, tag, field)) return false;
    // The version is optional: with it, the first field is [0] and the serial follows; without it,
    // the first field is already the serial.
    if (tag == 0xa0 && !der_next(tbs, t, tag, field)) return false;  // version, then serial
    if (!der_next(tbs, t, tag, field)) return false;                 // signature algorithm
    str issuer, validity, subject, spki;
    // Issuer and subject are kept as whole elements so that chain checks can compare them byte for
    // byte.
    if (!der_next(tbs, t, tag, field, &issuer) || tag != 0x30) return false;
    out.issuer = issuer;
    if (!der_next(tbs, t, tag, validity) || tag != 0x30) return false;
    int v = 0;
    str time_text;
    if (!der_next(validity, v, tag, time_text) || !read_time(tag, time_text, out.not_before))
        return false;
    if (!der_next(validity, v, tag, time_text) || !read_time(tag, time_text, out.not_after))
        return false;
    str subject_content;
    if (!der_next(tbs, t, tag, subject_content, &subject) || tag != 0x30) return false;
    out.subject = subject;
    if (!der_next(tbs, t, tag, spki) || tag != 0x30) return false;
    if (!read_public_key(spki, out)) return false;
    // Subject common names enter the list first, the DNS names of the extension after them.
    read_common_names(subject_content, out.names);
    // Optional fields may stand before the extensions, which carry the tag [3], 0xa3.
    while (der_next(tbs, t, tag, field)) {
        if (tag != 0xa3) continue;
        int e = 0;
        str list;
        if (der_next(field, e, tag, list)) read_extensions(list, out);
    }
    return true;
}

// The label is the text after BEGIN and END, such as CERTIFICATE. Blocks that come back empty are
// left out, so callers get only blocks with content.
std::vector<str> tls_pem_blocks(const str& text, const char* label) {
    std::vector<str> out;
    char begin[80], end[80];
    snprintf(begin, sizeof begin, "BEGIN %s", label);
    snprintf(end, sizeof end, "END %s", label);
    for (const str& der : read_pem_blocks(text, begin, end))
        if (!str_is_empty(der)) out.push_back(der);
    return out;
}

namespace {

// pkcs8: whether the PKCS#8 wrapping may still come (it comes only once).
str read_ec_private_key(const str& der, bool pkcs8) {
    int pos = 0, tag;
    str sequence;
    if (!der_next(der, pos, tag, sequence) || tag != 0x30) return str();
    int p = 0;
    str version, item;
    if (!der_next(sequence, p, tag, version) || tag != 0x02) return str();
    if (!der_next(sequence, p, tag, item)) return str();
    // What follows the version tells the forms apart: a SEQUENCE means the wrapping, an OCTET
    // STRING is the key itself.
    if (tag == 0x30) {  // PKCS#8: algorithm, then the SEC1 key in an OCTET STRING
        str inner;
        if (!pkcs8 || !der_next(sequence, p, tag, inner) || tag != 0x04) return str();
        // Passing false stops the recursion at one level, however deeply the input is nested.
        return read_ec_private_key(inner, false);
    }
    if (tag != 0x04 || str_length(item) > 32 || str_length(item) == 0) return str();
    // Some writers drop leading zero bytes; a 31-byte key gets one zero put back in front.
    str key = str_repeat('\0', 32 - str_length(item)) + item;
    // A number that gives no public key on the curve is refused here and not at the first
    // signature.
    if (str_is_empty(p256_public_key(key))) return str();
    return key;
}

}  // namespace

str tls_read_ec_private_key(const str& der) {
    return read_ec_private_key(der, true);
}

namespace {

// Shortest DER form of an unsigned number. One byte is always kept, so zero becomes 02 01 00.
str der_integer(const str& value) {
    str v = value;
    while (str_length(v) > 1 && str_char_at(v, 0) == 0)
        v = str_from(v, 1);
    // A set top bit would read as negative, so a zero byte goes in front: 0x80 is written 02 02 00
    // 80.
    if (str_length(v) == 0 || (str_char_at(v, 0) & 0x80)) v = str_nul + v;
    return str_bytes(0x02, uint8_t(str_length(v))) + v;
}

// Brings an INTEGER to the fixed width the P-256 code takes. A number that needs more than 32
// bytes gives an empty string, which ecdsa_signature_parse turns into a failure.
str fixed32(const str& v) {
    str x = v;
    while (str_length(x) > 32 && str_char_at(x, 0) == 0)
        x = str_from(x, 1);
    if (str_length(x) > 32) return str();
    return str_repeat('\0', 32 - str_length(x)) + x;
}

}  // namespace

// r and s are taken to be at most 32 bytes. Each then needs at most 35 encoded, so the body stays
// within 70 and the one-byte length form is enough.
str ecdsa_signature_der(const str& r, const str& s) {
    str body = der_integer(r) + der_integer(s);
    return str_bytes(0x30, uint8_t(str_length(body))) + body;
}

bool ecdsa_signature_parse(const str& der, str& r, str& s) {
    int pos = 0, tag;
    str sequence, a, b;
    // Both levels must be used up exactly: bytes after the sequence or after s make the signature
    // invalid.
    if (!der_next(der, pos, tag, sequence) || tag != 0x30 || pos != str_length(der)) return false;
    int p = 0;
    if (!der_next(sequence, p, tag, a) || tag != 0x02) return false;
    if (!der_next(sequence, p, tag, b) || tag != 0x02 || p != str_length(sequence)) return false;
    r = fixed32(a);
    s = fixed32(b);
    // r and s have already been written when this returns false, so callers must not use them
    // then.
    return str_length(r) == 32 && str_length(s) == 32;
}

str pkcs1_digest_info(const str& digest) {
    // DER prefixes of the DigestInfo (RFC 8017 section 9.2, note 1).
    static const char sha1_prefix[] =
        "\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14";
    // A template for SHA-256, SHA-384 and SHA-512; the zeros at 1, 14 and 18 are filled in below.
    // The prefixes contain zero bytes, hence the explicit lengths where they become strings.
    static const char sha2_prefix[] =
        "\x30\x00\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x00\x05\x00\x04\x00";
    int n = str_length(digest);
    if (n == 20) return str(sha1_prefix, 15) + digest;
    int which = n == 32 ? 1 : n == 48 ? 2 : n == 64 ? 3 : 0;
    if (which == 0) return str();
    str prefix(sha2_prefix, 19);
    // For a 32-byte digest byte 1 becomes 49, the 17 prefix bytes behind it plus the digest; byte
    // 14 becomes 1, the end of the SHA-256 OID, and byte 18 becomes 32.
    str_set_char_at(prefix, 1, uint8_t(17 + n));
    str_set_char_at(prefix, 14, uint8_t(which));
    str_set_char_at(prefix, 18, uint8_t(n));
    return prefix + digest;
}

namespace {

// The certificate signature algorithms the engine checks, by OID.
struct signature_algorithm {
    const char* oid;
    int key_type;
    str (*digest)(const str&);
};

const signature_algorithm signature_algorithms[] = {
    {oid_rsa_sha256, tls_key_rsa, sha256},    {oid_rsa_sha384, tls_key_rsa, sha384},
    {oid_rsa_sha512, tls_key_rsa, sha512},    {oid_rsa_sha1, tls_key_rsa, sha1},
    {oid_ecdsa_sha256, tls_key_p256, sha256}, {oid_ecdsa_sha384, tls_key_p256, sha384},
};

const signature_algorithm* find_signature_algorithm(const str& oid) {
    for (const signature_algorithm& a : signature_algorithms)
        if (oid_is(oid, a.oid)) return &a;
    return nullptr;
}

}  // namespace

bool tls_signature_algorithm_known(const str& algorithm) {
    return find_signature_algorithm(algorithm) != nullptr;
}

bool tls_check_signature(const tls_certificate_info& key, const str& algorithm, const str& message,
                         const str& signature) {
    const signature_algorithm* a = find_signature_algorithm(algorithm);
    // The algorithm comes from the certificate being checked, the key from its issuer, so they
    // have to agree on the type before the key is used.
    if (!a || a->key_type != key.key_type) return false;
    str digest = a->digest(message);
    // RSA signs the digest wrapped with its algorithm name, while ECDSA takes the digest itself
    // and the signature as two numbers.
    if (key.key_type == tls_key_rsa)
        return rsa_verify(key.exponent, key.public_key, signature, pkcs1_digest_info(digest));
    str r, s;
    if (!ecdsa_signature_parse(signature, r, s)) return false;
    return p256_verify(key.public_key, digest, r, s);
}

namespace {

// Walks from the leaf upwards; each certificate in the chain must be issued by the next one.
// Success means that a root was reached, either as a member of the chain or as the issuer of its
// last member. The name the caller wants is not compared here. leaf is filled even when a later
// step fails.
bool verify_chain_against(const std::vector<str>& chain, int64_t now, tls_certificate_info& leaf,
                          const std::vector<str>& roots) {
    leaf = tls_certificate_info();
    // The limit of 8 bounds the number of signature checks one peer can cause.
    if (chain.empty() || chain.size() > 8) return false;
    if (!tls_read_certificate(chain[0], leaf)) return false;
    tls_certificate_info current = leaf;
    for (size_t i = 0;; i++) {
        if (now < current.not_before || now > current.not_after) return false;
        // A certificate that is itself listed is accepted by its exact bytes, with no issuer
        // needed. Anything sent after it is ignored.
        for (const str& root : roots)
            if (str_equals(root, current.der)) return true;
        tls_certificate_info issuer;
        bool found = false;
        if (i + 1 < chain.size()) {
            found = tls_read_certificate(chain[i + 1], issuer);
        } else {
            // The chain has ended without its root, which peers may leave out, so the issuer is
            // looked up among the roots by subject.
            for (const str& root : roots) {
                tls_certificate_info candidate;
                if (tls_read_certificate(root, candidate) &&
                    str_equals(candidate.subject, current.issuer)) {
                    issuer = candidate;
                    found = true;
                    break;
                }
            }
        }
        // The CA flag is what keeps the holder of an ordinary certificate from issuing others with
        // its key.
        if (!found || !str_equals(issuer.subject, current.issuer) || !issuer.is_ca) return false;
        if (!tls_check_signature(issuer, current.signature_algorithm, current.tbs,
                                 current.signature))
            return false;
        // Moves up a level. An issuer out of the chain gets its dates checked at the top of the
        // loop; one out of the roots ends the walk below.
        current = issuer;
        if (i + 1 >= chain.size()) {
            // The issuer came from the trusted roots.
            return now >= current.not_before && now <= current.not_after;
        }
    }
}

}  // namespace

// Only the trusted roots count here; the client authorities must not vouch for a server. The list
// is copied so that the signature checks run without the mutex.
bool tls_verify_chain(const std::vector<str>& chain, int64_t now, tls_certificate_info& leaf) {
    mutex_lock(credentials_mutex, "tls_verify_chain", 1);
    std::vector<str> roots = trusted_roots;
    mutex_unlock(credentials_mutex, "tls_verify_chain", 2);
    return verify_chain_against(chain, now, leaf, roots);
}

bool tls_verify_client_chain(const std::vector<str>& chain, int64_t now,
                             tls_certificate_info& leaf) {
    mutex_lock(credentials_mutex, "tls_verify_client_chain", 1);
    std::vector<str> roots = trusted_roots;
    // Clients may chain to either list, and tls_client_authority_names announces the same two.
    roots.insert(roots.end(), client_authorities.begin(), client_authorities.end());
    mutex_unlock(credentials_mutex, "tls_verify_client_chain", 2);
    return verify_chain_against(chain, now, leaf, roots);
}

void tls_add_trusted_root(const str& der) {
    mutex_lock(credentials_mutex, "tls_add_trusted_root", 1);
    trusted_roots.push_back(der);
    mutex_unlock(credentials_mutex, "tls_add_trusted_root", 2);
}

void tls_clear_trusted_roots() {
    mutex_lock(credentials_mutex, "tls_clear_trusted_roots", 1);
    trusted_roots.clear();
    mutex_unlock(credentials_mutex, "tls_clear_trusted_roots", 2);
}

// Replaces the whole list, so an authority missing from ders is no longer accepted from the next
// check on.
void tls_set_client_authorities(const std::vector<str>& ders) {
    mutex_lock(credentials_mutex, "tls_set_client_authorities", 1);
    client_authorities = ders;
    mutex_unlock(credentials_mutex, "tls_set_client_authorities", 2);
}

bool tls_has_client_authorities() {
    mutex_lock(credentials_mutex, "tls_has_client_authorities", 1);
    bool any = !client_authorities.empty();
    mutex_unlock(credentials_mutex, "tls_has_client_authorities", 2);
    return any;
}

std::vector<str> tls_client_authority_names() {
    mutex_lock(credentials_mutex, "tls_client_authority_names", 1);
    std::vector<str> authorities = trusted_roots;
    authorities.insert(authorities.end(), client_authorities.begin(), client_authorities.end());
    mutex_unlock(credentials_mutex, "tls_client_authority_names", 2);
    std::vector<str> out;
    for (const str& der : authorities) {
        tls_certificate_info info;
        // Entries that cannot be read are skipped, since they have no subject to announce.
        if (!tls_read_certificate(der, info)) continue;
        bool listed = false;
        for (const str& name : out)
            listed = listed || str_equals(name, info.subject);
        // Two certificates with the same subject, such as an old and a renewed root, give one
        // name.
        if (!listed) out.push_back(info.subject);
    }
    return out;
}

void tls_add_credentials(const str& name, const std::vector<str>& chain, const str& private_key) {
    mutex_lock(credentials_mutex, "tls_add_credentials", 1);
    // Creates the entry or replaces the one under that name. Chain and key change under one lock,
    // so a reader cannot get the key of one with the chain of the other.
    own_credentials& entry = credentials[str_lower(name)];
    entry.chain = chain;
    entry.key = private_key;
    mutex_unlock(credentials_mutex, "tls_add_credentials", 2);
}

// Exact names only: unlike tls_find_credentials it does not fall back to the empty name.
bool tls_has_credentials(const str& name) {
    mutex_lock(credentials_mutex, "tls_has_credentials", 1);
    bool found = credentials.count(str_lower(name)) > 0;
    mutex_unlock(credentials_mutex, "tls_has_credentials", 2);
    return found;
}

bool tls_find_credentials(const str& name, std::vector<str>& chain, str& private_key) {
    mutex_lock(credentials_mutex, "tls_find_credentials", 1);
    auto it = credentials.find(str_lower(name));
    // Without an entry of its own a name gets the one registered under the empty name. If that is
    // missing too, chain and private_key stay untouched.
    if (it == credentials.end()) it = credentials.find(str_empty);
    bool found = it != credentials.end();
    if (found) {
        chain = it->second.chain;
        private_key = it->second.key;
    }
    mutex_unlock(credentials_mutex, "tls_find_credentials", 2);
    return found;
}

// Callers of tls_find_credentials got copies, so connections that already hold a chain and key are
// not affected.
void tls_clear_credentials() {
    mutex_lock(credentials_mutex, "tls_clear_credentials", 1);
    credentials.clear();
    mutex_unlock(credentials_mutex, "tls_clear_credentials", 2);
}
