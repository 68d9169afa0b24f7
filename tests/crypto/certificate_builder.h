// Builds small X.509 certificates for the tests, with control over version,
// name string types, extensions and the signing key.
#pragma once

#include "crypto/certificate_folder.h"
#include "crypto/own_certificate.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"

// Assembles a certificate from the inside out: each helper returns a complete DER element, and
// outer elements are made by joining inner ones and wrapping the result. Callers build names and
// extensions first, put them into cert_fields, and build_certificate adds the key, hashes the
// inner part and signs it. Integers get a zero byte in front when they are empty or their top bit
// is set, because DER would otherwise read the value as negative: 80 becomes 00 80.
inline str der_int(const str& big_endian) {
    str v = big_endian;
    if (str_is_empty(v) || (str_char_at(v, 0) & 0x80)) v = str_nul + v;
    return der_element(0x02, v);
}

// A Name of attributes given as (OID bytes, string tag, value).
struct name_part {
    const char* oid;  // 3 bytes
    // Chooses the string type, such as 19 for PrintableString or 12 for UTF8String, so tests can
    // see how a reader treats each.
    int tag;
    const char* value;
};

// Each attribute goes into a SET of its own, in the order given. Two names with the same parts in
// another order are therefore different bytes.
inline str der_name(std::initializer_list<name_part> parts) {
    str sets;
    for (auto& p : parts) {
        str attribute = der_element(0x06, str(p.oid, 3)) + der_element(p.tag, str(p.value));
        str_append(sets, der_element(0x31, der_element(0x30, attribute)));
    }
    return der_element(0x30, sets);
}

inline const char* cn() {
    return "\x55\x04\x03";
}
inline const char* ou() {
    return "\x55\x04\x0b";
}

inline str der_extension(const char* oid, bool critical, const str& value) {
    str content = der_element(0x06, str(oid, 3));
    // The flag is written just when true, as DER leaves out a value equal to its default. True is
    // the byte ff.
    if (critical) str_append(content, der_element(0x01, str("\xff", 1)));
    str_append(content, der_element(0x04, value));
    return der_element(0x30, content);
}

// For a non-authority the SEQUENCE is empty, because false is the default. The extension is marked
// critical in both cases.
inline str basic_constraints(bool ca) {
    return der_extension("\x55\x1d\x13", true,
                         der_element(0x30, ca ? der_element(0x01, str("\xff", 1)) : str()));
}

// The entries must already be encoded with their own tags; they are joined as they are.
inline str alt_names(std::initializer_list<str> entries, bool critical = false) {
    str list;
    for (auto& e : entries)
        str_append(list, e);
    return der_extension("\x55\x1d\x11", critical, der_element(0x30, list));
}

struct cert_fields {
    cert_fields(const str& subject_name, const str& issuer_name, bool v3 = true,
              const str& extension_list = str(), const char* from = "200101000000Z",
              const char* until = "491231235959Z")
        : subject(subject_name),
          issuer(issuer_name),
          version3(v3),
          extensions(extension_list),
          not_before(from),
          not_after(until) {}
    str subject;  // DER Name
    str issuer;   // DER Name
    bool version3;
    str extensions;  // concatenated extension SEQUENCEs
    // UTCTime with a two-digit year, where 00 to 49 mean 20xx. The default end, 491231235959Z, is
    // thus the last second of 2049. Just the pointer is kept, so the text must outlive this
    // object.
    const char* not_before;
    const char* not_after;
};

// DER certificate of the subject key, signed by the signer key with SHA-256.
inline str build_certificate(const cert_fields& fields, const rsa_key& subject_key,
                             const rsa_key& signer_key) {
    // Used twice, inside the signed part and after it, where X.509 requires the same algorithm
    // identifier.
    const str sha256_rsa =
        der_element(0x30, der_element(0x06, str("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9)) +
                              der_element(5, str()));
    const str rsa_encryption =
        der_element(0x30, der_element(0x06, str("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9)) +
                              der_element(5, str()));
    str public_key = der_element(0x30, der_int(to_bytes(subject_key.modulus, 0)) +
                                           der_int(to_bytes(subject_key.public_exponent, 0)));
    str tbs;
    // The version is stored as 2 for version 3. A version 1 certificate has no such element, since
    // that is the default.
    if (fields.version3) str_append(tbs, der_element(0xa0, der_int(str("\x02", 1))));
    str_append(tbs, der_int(str("\x01\x23", 2)));
    str_append(tbs, sha256_rsa);
    str_append(tbs, fields.issuer);
    str_append(tbs, der_element(0x30, der_element(23, str(fields.not_before)) +
                                          der_element(23, str(fields.not_after))));
    str_append(tbs, fields.subject);
    // The zero byte opening a BIT STRING says that no bits of its last byte are unused. The
    // signature below gets one for the same reason.
    str_append(tbs, der_element(0x30, rsa_encryption + der_element(0x03, str_nul + public_key)));
    if (fields.version3 && !str_is_empty(fields.extensions))
        str_append(tbs, der_element(0xa3, der_element(0x30, fields.extensions)));
    // Wrapped before hashing, since the signature covers the tag and length of this element as
    // well as its content.
    tbs = der_element(0x30, tbs);
    // The signature is made over a DigestInfo, which names SHA-256 next to the digest, and not
    // over the bare digest.
    str info = der_element(
        0x30, der_element(0x30, der_element(0x06, str("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9)) +
                                    der_element(5, str())) +
                  der_element(0x04, sha256(tbs)));
    return der_element(0x30,
                       tbs + sha256_rsa + der_element(0x03, str_nul + rsa_sign(signer_key, info)));
}
