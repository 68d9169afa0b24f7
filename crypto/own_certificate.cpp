// Making the system's own self-signed certificate and key.
#include "crypto/own_certificate.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "base/encoding.h"
#include "base/format.h"
#include "base/random.h"
#include "crypto/certificate_folder.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "crypto/rsa_keygen.h"
#include "crypto/sha256.h"
#include "crypto/tls_credentials.h"
#include "crypto/tls_record.h"

namespace {

const int validity_days = 3650;

// A DER INTEGER of a non-negative number: a zero byte in front of a set top bit.
str der_integer(const str& big_endian) {
    // DER wants the shortest form, so leading zeros go, but the last byte stays even if it is
    // zero. The bytes 00 00 80 shrink to 80 and then get one zero back, as 80 alone would read as
    // negative.
    int i = 0;
    while (i < str_length(big_endian) - 1 && str_char_at(big_endian, i) == 0)
        i++;
    str value = str_from(big_endian, i);
    // Empty input stands for zero, which still needs one content byte.
    if (str_is_empty(value)) value = str_nul;
    if (str_char_at(value, 0) & 0x80) value = str_nul + value;
    return der_element(0x02, value);
}

str der_integer(const bignum& x) {
    return der_integer(to_bytes(x, 0));
}

str der_sequence(const str& content) {
    return der_element(0x30, content);
}

// UTCTime up to 2049, GeneralizedTime after, as RFC 5280 asks.
str der_time_of(int64_t seconds) {
    time_t t = time_t(seconds);
    struct tm parts;
    gmtime_r(&t, &parts);
    int year = parts.tm_year + 1900;
    char buffer[80];
    // A two-digit year of 50 or more is read as 19xx, so 2049 is the last year that fits here,
    // written as 49. tm_mon counts from 0, hence the added 1.
    if (year < 2050) {
        snprintf(buffer, sizeof buffer, "%02d%02d%02d%02d%02d%02dZ", year % 100, parts.tm_mon + 1,
                 parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        return der_element(23, str(buffer));
    }
    snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02dZ", year, parts.tm_mon + 1,
             parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return der_element(24, str(buffer));
}

// Builds an X.501 name: a sequence of sets of attributes, here one set with one attribute, the
// host as UTF8String. All three levels are required even for a single entry.
str common_name_name(const str& host) {
    str attribute = der_sequence(der_element(0x06, str("\x55\x04\x03", 3)) + der_element(12, host));
    return der_sequence(der_element(0x31, attribute));
}

// The signed part of a self-signed version 3 certificate for the host: a
// random positive 16-byte serial, valid from a day ago for validity_days,
// the host as common name of subject and issuer and as the first of its
// alternative names, then the other DNS names and the addresses (4 or 16
// bytes each).
str self_signed_tbs(const str& host, const str& signature_algorithm, const str& key_info,
                    const std::vector<str>& names = {}, const std::vector<str>& addresses = {}) {
    str serial = random_bytes(16);
    // The first byte ends up between 0x40 and 0x7f: the top bit is clear, so the number is
    // positive, and the byte is never zero, so the serial is already minimal DER and can skip
    // der_integer.
    str_set_char_at(serial, 0, (str_char_at(serial, 0) & 0x7f) | 0x40);  // positive, 16 bytes
    // Read once, so that both ends of the validity count from the same moment.
    int64_t now = int64_t(time(nullptr));
    str validity =
        der_sequence(der_time_of(now - 86400) + der_time_of(now + int64_t(validity_days) * 86400));
    str name = common_name_name(host);
    str listed = der_element(0x82, host);
    // The host is already listed, so a name that differs from it only in case is skipped. Repeats
    // among the other names are kept.
    for (const str& other : names)
        if (!str_equals_nocase(other, host)) str_append(listed, der_element(0x82, other));
    // An address of any other length is left out without an error.
    for (const str& address : addresses)
        if (str_length(address) == 4 || str_length(address) == 16)
            str_append(listed, der_element(0x87, address));
    str alt_names = der_sequence(listed);
    // The value of an extension is an OCTET STRING that wraps its own DER. No critical flag is
    // written, which means the default, not critical.
    str extension =
        der_sequence(der_element(0x06, str("\x55\x1d\x11", 3)) + der_element(0x04, alt_names));
    str extensions = der_element(0xa3, der_sequence(extension));
    // Versions count from 0, so 2 means version 3, which extensions require.
    str version = der_element(0xa0, der_integer(str("\x02", 1)));
    // The order of the fields is fixed by X.509. name appears twice, as issuer and as subject,
    // which is what makes the certificate self-issued.
    return der_sequence(version + der_element(0x02, serial) + signature_algorithm + name +
                        validity + name + key_info + extensions);
}

}  // namespace

str rsa_private_key_der(const rsa_key& key) {
    bignum d = key.private_exponent;
    bignum p = key.prime_p, q = key.prime_q;
    // The order is fixed by PKCS#1: version 0, n, e, d, p, q, d mod (p - 1), d mod (q - 1), and
    // the inverse of q modulo p. For p = 11, q = 3, e = 3, d = 7 the last three are 7, 1 and 4.
    // Exchanging p and q in just some places would break decryption by the Chinese remainder
    // theorem.
    str content = der_integer(bignum_zero) + der_integer(key.modulus) +
                  der_integer(key.public_exponent) + der_integer(d) + der_integer(p) +
                  der_integer(q) + der_integer(d % (p - bignum_one)) +
                  der_integer(d % (q - bignum_one)) + der_integer(mod_inverse(q, p));
    return der_sequence(content);
}

str pem_block(const char* label, const str& der) {
    return str_format("-----BEGIN %S-----\r\n", label) + base64_encode(der, 16) +
           str_format("\r\n-----END %S-----\r\n", label);
}

// Makes the key, builds the part to be signed, signs its SHA-256 and wraps everything as PEM. Both
// outputs are assigned only after the last step that can fail, so on false they keep their old
// values.
bool make_self_signed_certificate(const str& host, int key_bits, str& certificate_pem,
                                  str& key_pem, const std::vector<str>& names,
                                  const std::vector<str>& addresses) {
    rsa_key key;
    // Sizes below 2048 are raised: 1024 gives a 2048-bit key, 3072 stays as it is.
    if (!rsa_generate_key(key, key_bits < 2048 ? 2048 : key_bits)) return false;

    const str sha256_rsa =
        der_sequence(der_element(0x06, str("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9)) +
                     der_element(0x05, str()));
    const str rsa_encryption =
        der_sequence(der_element(0x06, str("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9)) +
                     der_element(0x05, str()));
    str public_key = der_sequence(der_integer(key.modulus) + der_integer(key.public_exponent));
    // The first byte of a BIT STRING counts the unused bits at its end; whole bytes leave none,
    // hence the zero.
    str key_info = der_sequence(rsa_encryption + der_element(0x03, str_nul + public_key));
    str tbs = self_signed_tbs(host, sha256_rsa, key_info, names, addresses);

    // EMSA-PKCS1-v1_5 with the SHA-256 DigestInfo.
    str digest_info = der_sequence(
        der_sequence(der_element(0x06, str("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9)) +
                     der_element(0x05, str())) +
        der_element(0x04, sha256(tbs)));
    str signature = rsa_sign(key, digest_info);
    if (str_is_empty(signature)) return false;
    // The algorithm here must equal the one inside tbs, so both come from sha256_rsa. tbs goes in
    // exactly as it was hashed, since any changed byte would break the signature.
    str cert = der_sequence(tbs + sha256_rsa + der_element(0x03, str_nul + signature));
    certificate_pem = pem_block("CERTIFICATE", cert);
    key_pem = pem_block("RSA PRIVATE KEY", rsa_private_key_der(key));
    return true;
}

// Takes the same path as the RSA form, but the host is the one name listed and a failure again
// leaves both outputs untouched.
bool make_self_signed_ec_certificate(const str& host, str& certificate_pem, str& key_pem) {
    str private_key = p256_private_key();
    str point = p256_public_key(private_key);
    if (str_is_empty(point)) return false;

    // ecdsa-with-SHA256 takes no parameters (RFC 5758).
    const str ecdsa_sha256 =
        der_sequence(der_element(0x06, str("\x2a\x86\x48\xce\x3d\x04\x03\x02", 8)));
    const str prime256v1 = der_element(0x06, str("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8));
    const str ec_public_key =
        der_sequence(der_element(0x06, str("\x2a\x86\x48\xce\x3d\x02\x01", 7)) + prime256v1);
    // The curve sits beside the key type as its parameter, and the point goes straight into the
    // BIT STRING without a sequence around it.
    str key_info = der_sequence(ec_public_key + der_element(0x03, str_nul + point));
    str tbs = self_signed_tbs(host, ecdsa_sha256, key_info);

    str r, s;
    if (!p256_sign(private_key, sha256(tbs), r, s)) return false;
    str cert = der_sequence(tbs + ecdsa_sha256 +
                            der_element(0x03, str_nul + ecdsa_signature_der(r, s)));
    // SEC1 ECPrivateKey (RFC 5915) with the curve and the public point.
    str key = der_sequence(der_integer(str("\x01", 1)) + der_element(0x04, private_key) +
                           der_element(0xa0, prime256v1) +
                           der_element(0xa1, der_element(0x03, str_nul + point)));
    certificate_pem = pem_block("CERTIFICATE", cert);
    key_pem = pem_block("EC PRIVATE KEY", key);
    return true;
}

// A const array at namespace scope would be local to this source file; the extern declaration in
// the header gives it external linkage.
const char browser_credentials_name[] = "browser.invalid";

str browser_certificate_fingerprint() {
    std::vector<str> chain;
    str key;
    // The key is fetched only because the lookup returns it with the chain. An empty result
    // carries no "sha-256 " prefix, so callers can test for emptiness.
    if (!tls_has_credentials(str(browser_credentials_name)) ||
        !tls_find_credentials(str(browser_credentials_name), chain, key) || chain.empty())
        return str();
    // The first certificate of the chain is the one presented as the system's own, so the peer
    // compares the fingerprint with that one.
    return str("sha-256 ") + certificate_fingerprint(chain[0]);
}
