// Reading and verifying X.509 certificates. Malformed DER never stops a walk:
// missing or mistagged elements read as empty and show as empty fields.
#include "crypto/certificate.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>

#include "base/encoding.h"
#include "base/log.h"
#include "crypto/certificate_store.h"
#include "crypto/md5.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"

namespace {

// The OID arrays hold only the content bytes, without tag and length, because der_take strips the
// header before a caller compares them.
const unsigned char oid_common_name[] = {0x55, 0x04, 0x03};
const unsigned char oid_unit_name[] = {0x55, 0x04, 0x0b};
const unsigned char oid_subject_alt_name[] = {0x55, 0x1d, 0x11};
const unsigned char oid_basic_constraints[] = {0x55, 0x1d, 0x13};

// Signature algorithms by the 9 content bytes of their OID.
const unsigned char oid_sha1_rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05};
// The MD5 and MD2 identifiers are listed only so that check_signature can refuse them with a log
// line of their own.
const unsigned char oid_md5_rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x04};
const unsigned char oid_md2_rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x02};
const unsigned char oid_sha256_rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};

// DER DigestInfo prefixes of EMSA-PKCS1-v1_5 (RFC 8017 section 9.2).
const char digest_info_sha1[] = "\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14";
// The prefixes contain zero bytes, so check_signature passes their length as sizeof minus one (the
// literal's terminator) instead of relying on a terminator: 15 bytes for SHA-1, 19 for SHA-256.
const char digest_info_sha256[] =
    "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20";

bool equals(const str& s, const unsigned char* bytes, int n) {
    return str_equals_bytes(s, bytes, n);
}

// Accepts UTF8String (12), PrintableString (19) and TeletexString (20). A name value of another
// string type is passed over by the callers.
bool valid_name_string(int tag) {
    return tag == 12 || tag == 19 || tag == 20;
}

// The length of the element at the front, header included, as its length
// bytes give it; 0 when the header itself is cut off.
int element_length(const str& buffer) {
    int n = str_length(buffer);
    if (n < 2) return 0;
    unsigned char first = str_char_at(buffer, 1);
    // In the short form the second byte is the length itself: 30 05 gives 2 + 5 = 7.
    if (!(first & 0x80)) return 2 + first;
    // In the long form the low bits count the length bytes that follow: 30 82 01 0a has two of
    // them, so the contents take 266 bytes and the element 4 + 266 = 270.
    int count = first & 0x0f;
    if (count > 4 || 2 + count > n) return 0;
    long long length = 0;
    for (int i = 0; i < count; i++)
        length = length << 8 | str_char_at(buffer, 2 + i);
    // A length beyond the buffer is answered with the buffer's own size, which also keeps the
    // conversion to int in range.
    return int(length > n ? n : 2 + count + length);
}

// The fields of one certificate as parse_one finds them, before any check. Strings hold element
// contents without their headers, except signed_part, which keeps its header because the signature
// covers it.
struct parsed_certificate {
    str signed_part;
    str signature_algorithm;  // OID contents
    str signature;
    int version = 0;  // 0 for version 1, 2 for version 3
    str issuer, subject, extensions;
    str modulus, exponent;
    // Unix seconds from der_time; 0 means the date could not be read, and read_certificate_chain
    // refuses it when verifying.
    int64_t valid_from = 0, valid_until = 0;
    std::vector<str> names;
};

// DER puts a zero byte before an integer whose top bit is set, so numbers must lose leading zeros
// before they are compared or measured: 00 c3 becomes c3. A value of nothing but zeros becomes
// empty and then counts as missing.
str strip_zeros(const str& s) {
    int i = 0;
    while (i < str_length(s) && str_char_at(s, i) == 0)
        i++;
    return str_from(s, i);
}

// Takes the elements strictly in the order X.509 lays them down. Each der_take advances its buffer
// past the element it returns, so even fields nobody needs must be taken to reach the next one.
parsed_certificate parse_one(const str& der) {
    parsed_certificate p;
    str buffer = der;
    str content = der_take(0x30, buffer);
    // Measured before der_take consumes the element, since the digest must run over the header as
    // well as the contents.
    int signed_length = element_length(content);
    p.signed_part = str_left(content, signed_length);
    str tbs = der_take(0x30, content);
    str algorithm = der_take(0x30, content);
    p.signature_algorithm = der_take(0x06, algorithm);
    // A BIT STRING starts with a count of unused bits, zero here; stripping zeros removes it
    // together with any leading zeros of the signature number.
    p.signature = strip_zeros(der_take(0x03, content));

    // The version is optional. If it is absent, der_take leaves tbs untouched and the serial
    // number is read next, with version staying 0.
    str version = der_take(0xa0, tbs);
    if (!str_is_empty(version)) {
        str v = der_take(0x02, version);
        // A version that is not exactly one byte long becomes -1, which read_certificate_chain
        // refuses in a certificate that signs another.
        p.version = str_length(v) == 1 ? str_char_at(v, 0) : -1;
    }
    der_take(0x02, tbs);  // serial number
    der_take(0x30, tbs);  // signature algorithm, repeated
    p.issuer = der_take(0x30, tbs);
    str validity = der_take(0x30, tbs);
    int tag = 0;
    str from = der_take_any(validity, tag);
    p.valid_from = der_time(tag, from);
    str until = der_take_any(validity, tag);
    p.valid_until = der_time(tag, until);
    p.subject = der_take(0x30, tbs);
    str key_info = der_take(0x30, tbs);
    p.extensions = der_take(0xa3, tbs);

    der_take(0x30, key_info);  // algorithm
    str bits = der_take(0x03, key_info);
    // The contents of the BIT STRING begin with its zero count of unused bits; der_take_any skips
    // leading zero bytes, so the key's SEQUENCE is found without removing it first.
    str rsa_key = der_take(0x30, bits);
    p.modulus = strip_zeros(der_take(0x02, rsa_key));
    p.exponent = strip_zeros(der_take(0x02, rsa_key));
    // A modulus without an exponent is no usable key. Emptying it makes check_signature fail for
    // whatever this certificate is said to have signed.
    if (str_is_empty(p.exponent)) p.modulus = str();
    p.names = get_common_names(p.subject, p.extensions);
    return p;
}

// Whether the extensions hold basicConstraints with cA true.
bool is_authority(const str& extensions) {
    str buffer = extensions;
    str list = der_take(0x30, buffer);
    while (str_length(list) >= 2) {
        int tag = 0;
        str extension = der_take_any(list, tag);
        if (tag != 0x30 || str_is_empty(extension)) break;
        str oid = der_take(0x06, extension);
        // The list has already moved past this extension, so continuing goes on to the next one.
        if (!equals(oid, oid_basic_constraints, 3)) continue;
        // The flag may be left out; der_take then consumes nothing and the OCTET STRING is still
        // next.
        der_take(0x01, extension);  // critical flag
        str octets = der_take(0x04, extension);
        str constraints = der_take(0x30, octets);
        str ca = der_take(0x01, constraints);
        // The first basicConstraints decides. DER omits cA when it is false, so a missing element
        // leaves ca empty and gives false.
        return str_length(ca) == 1 && str_char_at(ca, 0) != 0;
    }
    return false;
}

// Compares in constant time over the length of a.
bool same_bytes(const str& a, const str& b) {
    if (str_length(a) != str_length(b)) return false;
    // Differences are gathered over all bytes instead of stopping at the first, so the running
    // time does not tell where the inputs part.
    unsigned char diff = 0;
    for (int i = 0; i < str_length(a); i++)
        diff |= str_char_at(a, i) ^ str_char_at(b, i);
    return diff == 0;
}

// Whether the signature over the signed part checks out with the issuer key.
bool check_signature(const parsed_certificate& p, const str& issuer_exponent,
                     const str& issuer_modulus) {
    // The digest stays empty for a refused or unknown algorithm, and that alone makes the check
    // below return false.
    str digest, prefix;
    const str& oid = p.signature_algorithm;
    if (equals(oid, oid_sha1_rsa, 9)) {
        digest = sha1(p.signed_part);
        prefix = str(digest_info_sha1, int(sizeof digest_info_sha1 - 1));
    } else if (equals(oid, oid_sha256_rsa, 9)) {
        digest = sha256(p.signed_part);
        prefix = str(digest_info_sha256, int(sizeof digest_info_sha256 - 1));
    } else if (equals(oid, oid_md5_rsa, 9) || equals(oid, oid_md2_rsa, 9)) {
        // Collisions can be made for these: a signature proves nothing.
        log_format(LOG_TLS, 4, "Refusing weak hash algorithm %h", oid);
    } else {
        log_format(LOG_TLS, 4, "Unknown hash algorithm %h", oid);
    }
    if (str_is_empty(digest) || str_is_empty(issuer_modulus)) return false;
    // Applies the issuer's public key to the signature, which should give back the padded digest
    // that the signer built.
    str block = rsa_signature_block(issuer_exponent, issuer_modulus, p.signature);
    int k = str_length(strip_zeros(issuer_modulus));
    if (str_is_empty(block) || str_length(block) > k) return false;
    // Restores the leading zeros that the block may lack as a number, the first padding byte among
    // them, so that both sides are k bytes long.
    str padded = str_repeat(char(0), k - str_length(block)) + block;
    // The three fixed bytes are 00 01 in front and 00 after the fill. A 256-byte modulus with
    // SHA-256 leaves 256 - 3 - 19 - 32 = 202 bytes of ff.
    int fill = k - 3 - str_length(prefix) - str_length(digest);
    // PKCS #1 demands at least eight fill bytes, so SHA-256 needs a modulus of 62 bytes or more
    // and SHA-1 one of 46.
    if (fill < 8) return false;
    // The whole block is rebuilt and compared rather than the received one parsed, so a short
    // fill, a different prefix or extra bytes after the digest cannot pass.
    str expected =
        str_bytes(0, 1) + str_repeat((unsigned char)0xff, fill) + str_nul + prefix + digest;
    return same_bytes(padded, expected);
}

}  // namespace

// Turns a UTCTime (tag 23, two-digit year) or GeneralizedTime (tag 24, four-digit year) into Unix
// seconds. Only the leading digits down to the seconds are read; another tag, too few digits or a
// field out of range gives 0.
int64_t der_time(int tag, const str& content) {
    int n = str_length(content);
    int year_digits = tag == 23 ? 2 : tag == 24 ? 4 : 0;
    if (!year_digits || n < year_digits + 10) return 0;
    int v[7] = {0};
    for (int i = 0; i < year_digits + 10; i++) {
        unsigned char c = str_char_at(content, i);
        if (c < '0' || c > '9') return 0;
    }
    auto num = [&](int pos, int len) {
        int r = 0;
        for (int i = 0; i < len; i++)
            r = r * 10 + (str_char_at(content, pos + i) - '0');
        return r;
    };
    v[0] = num(0, year_digits);
    // Two-digit years follow the X.509 rule: 49 means 2049 and 50 means 1950.
    if (year_digits == 2) v[0] += v[0] < 50 ? 2000 : 1900;
    int pos = year_digits;
    for (int i = 1; i < 6; i++, pos += 2)
        v[i] = num(pos, 2);
    int year = v[0], month = v[1], day = v[2];
    if (month < 1 || month > 12 || day < 1 || day > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60)
        return 0;
    // Days since 1970-01-01 of a civil date.
    int y = year - (month <= 2);
    // Years are counted from March, which puts the leap day last, and grouped in eras of 400 years
    // or 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so days
    // is 584388 + 135080 - 719468 = 0.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = int64_t(era) * 146097 + doe - 719468;
    return days * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

// Returns the decoded contents of each block between the two labels, in the order of the text. The
// labels must be given in upper case and without dashes, because marker lines are brought to that
// form before comparing.
std::vector<str> read_pem_blocks(const str& text, const char* begin_label, const char* end_label) {
    std::vector<str> blocks;
    str collected;
    bool collecting = false;
    int n = str_length(text), pos = 0;
    while (pos < n) {
        int end = pos;
        while (end < n && str_char_at(text, end) != '\r' && str_char_at(text, end) != '\n')
            end++;
        str line = str_trim(str_substr(text, pos, end - pos), str_whitespace);
        // A line ends at CR, LF, CR LF or LF CR.
        if (end < n) {
            unsigned char first = str_char_at(text, end);
            end++;
            // Only a differing second character belongs to the same line end; two equal ones are
            // two line ends with an empty line between.
            if (end < n && str_char_at(text, end) != first &&
                (str_char_at(text, end) == '\r' || str_char_at(text, end) == '\n'))
                end++;
        }
        pos = end;
        if (str_is_empty(line)) continue;
        if (str_char_at(line, 0) == '-') {
            str marker = str_upper(str_trim_char(line, '-'));
            if (str_equals_cstr(marker, begin_label)) {
                // A new begin marker drops what an unfinished block had collected. A block that
                // never reaches its end marker is not returned, and an end marker without a
                // beginning adds nothing.
                str_clear(collected);
                collecting = true;
            } else if (str_equals_cstr(marker, end_label)) {
                if (collecting) blocks.push_back(base64_decode(collected));
                collecting = false;
            }
            continue;
        }
        if (collecting) str_append(collected, line);
    }
    return blocks;
}

// Removes the first element from buffer and returns its contents, with its one-byte tag in tag.
// With fewer than two bytes left, tag is 0 and the result empty. An element found takes at least
// its two header bytes off the buffer, which is what lets the callers' loops end.
str der_take_any(str& buffer, int& tag) {
    tag = 0;
    for (;;) {
        int n = str_length(buffer);
        if (n < 2) return str();
        // Zero bytes before an element are skipped as filler; parse_one depends on this to step
        // over the unused-bits byte of a BIT STRING.
        if (str_char_at(buffer, 0) == 0) {
            buffer = str_from(buffer, 1);
            continue;
        }
        tag = str_char_at(buffer, 0);
        unsigned char first = str_char_at(buffer, 1);
        int header = 2;
        long long length = first;
        if (first & 0x80) {
            int count = first & 0x0f;
            if (count > 4 || 2 + count > n) {
                // An unreadable length leaves no way to find the next element, so the rest of the
                // buffer is given up and a caller's loop stops.
                buffer = str();
                return str();
            }
            length = 0;
            for (int i = 0; i < count; i++)
                length = length << 8 | str_char_at(buffer, 2 + i);
            header += count;
        }
        long long available = n - header;
        // An element that claims more than is left gets what is left, so neither the contents nor
        // the new buffer start reach past the end.
        if (length > available) length = available;
        str content = str_substr(buffer, header, int(length));
        buffer = str_from(buffer, header + int(length));
        return content;
    }
}

// Works on a copy and stores it back only if the tag fits, so a mismatch returns empty and leaves
// buffer as it was. Optional elements can therefore be tried without losing the one that stands in
// their place.
str der_take(int expected_tag, str& buffer) {
    str probe = buffer;
    int tag = 0;
    str content = der_take_any(probe, tag);
    if (tag != expected_tag) return str();
    buffer = probe;
    return content;
}

// Collects the common names of the subject first, then the entries of subjectAltName whatever
// their kind. The kinds are not kept, so certificate_matches_host reads the extension again
// instead of using this list.
std::vector<str> get_common_names(const str& name, const str& extensions) {
    std::vector<str> names;
    str buffer = name;
    while (str_length(buffer) >= 2) {
        int tag = 0;
        str set = der_take_any(buffer, tag);
        if (tag != 0x31 || str_is_empty(set)) break;
        str attribute = der_take(0x30, set);
        str oid = der_take(0x06, attribute);
        int value_tag = 0;
        str value = der_take_any(attribute, value_tag);
        if (equals(oid, oid_common_name, 3) && valid_name_string(value_tag)) names.push_back(value);
    }
    if (!str_is_empty(extensions)) {
        str ext_buffer = extensions;
        str list = der_take(0x30, ext_buffer);
        while (str_length(list) >= 2) {
            int tag = 0;
            str extension = der_take_any(list, tag);
            if (tag != 0x30 || str_is_empty(extension)) break;
            str oid = der_take(0x06, extension);
            if (!equals(oid, oid_subject_alt_name, 3)) continue;
            // A critical flag between the OID and the OCTET STRING yields nothing.
            str octets = der_take(0x04, extension);
            str general_names = der_take(0x30, octets);
            while (str_length(general_names) >= 2) {
                int kind = 0;
                str entry = der_take_any(general_names, kind);
                if (kind == 0) break;
                names.push_back(entry);
            }
        }
    }
    return names;
}

// Picks the name under which an issuer is looked up in the certificate store: the first common
// name or, failing that, the last organizational unit. It is empty if the name has neither.
str certificate_label(const str& name) {
    str unit;
    str buffer = name;
    while (str_length(buffer) >= 2) {
        int tag = 0;
        str set = der_take_any(buffer, tag);
        if (tag != 0x31 || str_is_empty(set)) break;
        str attribute = der_take(0x30, set);
        str oid = der_take(0x06, attribute);
        int value_tag = 0;
        str value = der_take_any(attribute, value_tag);
        if (!valid_name_string(value_tag)) continue;
        if (equals(oid, oid_common_name, 3)) return value;
        if (equals(oid, oid_unit_name, 3)) unit = value;
    }
    return unit;
}

// Reads c.chain, where entry 0 is the certificate itself and the last entry the one nearest the
// root, and fills c from entry 0. Verification happens only for the check types "client" and
// "server"; others are just parsed.
void read_certificate_chain(certificate& c, const str& check_type) {
    if (c.chain.empty()) {
        c.root_issuer = c.issuer = c.subject = c.cert_extensions = str();
        c.modulus = c.exponent = str();
        c.names.clear();
        c.valid_from = c.valid_until = 0;
        return;
    }
    bool verify = str_equals_cstr(check_type, "client") || str_equals_cstr(check_type, "server");
    int64_t now = int64_t(time(nullptr));
    str issuer_modulus, issuer_exponent, root_issuer;
    parsed_certificate last;
    // Runs from the top down because each certificate is checked with the key of the one above it.
    // In a chain of three, the store's key checks entry 2, entry 2's key checks entry 1, and entry
    // 1's key checks entry 0.
    for (size_t index = c.chain.size(); index-- > 0;) {
        parsed_certificate p = parse_one(c.chain[index]);
        bool top = index == c.chain.size() - 1;
        if (top) root_issuer = p.issuer;
        if (verify) {
            if (top) {
                str label = certificate_label(p.issuer);
                // With no label the issuer key stays empty, and check_signature below then refuses
                // the certificate.
                if (!str_is_empty(label)) {
                    if (!has_certificate(check_type, label)) {
                        log_format(LOG_TLS, 4, "Certificate for %s not available", label);
                        return;
                    }
                    certificate trusted;
                    get_certificate(trusted, check_type, label);
                    issuer_modulus = trusted.modulus;
                    issuer_exponent = trusted.exponent;
                }
            }
            if (!check_signature(p, issuer_exponent, issuer_modulus)) {
                log_format(LOG_TLS, 4, "Certificate could not be verified");
                return;
            }
            if (p.valid_from == 0 || p.valid_until == 0 || now < p.valid_from ||
                now > p.valid_until) {
                str label = certificate_label(p.subject);
                log_format(LOG_TLS, 4, "Certificate for %s is outside its validity period", label);
                return;
            }
            if (index > 0) {
                // This certificate signs the next lower one: its subject must
                // be that one's issuer, and a version 3 certificate must be an
                // authority.
                parsed_certificate lower = parse_one(c.chain[index - 1]);
                if (!str_equals(p.subject, lower.issuer) ||
                    (p.version == 2 && !is_authority(p.extensions)) || p.version < 0) {
                    log_format(LOG_TLS, 4, "Certificate could not be verified");
                    return;
                }
                // Handed on only after this certificate has passed its own checks, so the next
                // round relies on a key that is already verified.
                issuer_modulus = p.modulus;
                issuer_exponent = p.exponent;
            }
        }
        if (index == 0) last = p;
    }
    // The fields of c are written only here, after the loop has finished; a failed check returns
    // earlier and leaves them as they were.
    c.root_issuer = root_issuer;
    c.issuer = last.issuer;
    c.subject = last.subject;
    c.cert_extensions = last.extensions;
    c.modulus = last.modulus;
    c.exponent = last.exponent;
    c.names = last.names;
    c.valid_from = last.valid_from;
    c.valid_until = last.valid_until;
}

// Treats der as a chain of one, so under a verifying check type the store must hold its issuer
// directly.
void make_certificate(certificate& c, const str& check_type, const str& der) {
    c.chain.clear();
    c.chain.push_back(der);
    read_certificate_chain(c, check_type);
}

void make_certificate_from_chain(certificate& c, const str& check_type,
                                 const std::vector<str>& chain, const str& key_der) {
    c.chain = chain;
    read_certificate_chain(c, check_type);
    if (!str_is_empty(key_der)) {
        c.key_der = key_der;
        parse_rsa_private_key(c);
    }
}

// Reads the PKCS #1 RSAPrivateKey in c.key_der: version, modulus, public exponent, private
// exponent and the two primes, in that order. The values after the primes are not read. A version
// other than 0 is logged and leaves the key fields unchanged.
void parse_rsa_private_key(certificate& c) {
    str buffer = c.key_der;
    str key = der_take(0x30, buffer);
    str version = der_take(0x02, key);
    if (str_length(version) != 1 || str_char_at(version, 0) != 0) {
        log_format(LOG_TLS, 5, "Cannot read private RSA key");
        return;
    }
    c.key_modulus = strip_zeros(der_take(0x02, key));
    c.key_public_exponent = strip_zeros(der_take(0x02, key));
    c.key_private_exponent = strip_zeros(der_take(0x02, key));
    c.key_prime_p = strip_zeros(der_take(0x02, key));
    c.key_prime_q = strip_zeros(der_take(0x02, key));
}

// The result speaks only of the key: true when no key text is given or when the two moduli agree,
// false when they differ.
bool parse_pem_certificate(certificate& c, const str& check_type, const str& certificate_text,
                           const str& key_text) {
    c.chain = read_pem_blocks(certificate_text, "BEGIN CERTIFICATE", "END CERTIFICATE");
    read_certificate_chain(c, check_type);
    if (str_is_empty(key_text)) return true;
    std::vector<str> keys =
        read_pem_blocks(key_text, "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY");
    if (keys.empty())
        log_format(LOG_TLS, 5, "Could not read private key (BEGIN/END RSA PRIVATE KEY)");
    else
        c.key_der = keys[0];
    parse_rsa_private_key(c);
    // Both moduli went through strip_zeros, so equal numbers are equal byte strings here.
    if (str_differs(c.modulus, c.key_modulus)) {
        log_format(LOG_TLS, 2, "Private and public key don't match");
        return false;
    }
    return true;
}

namespace {

// One label of a host name compared without regard to case.
bool host_name_matches(const str& pattern, const str& host) {
    if (str_is_empty(pattern) || str_is_empty(host)) return false;
    if (str_length(pattern) > 2 && str_char_at(pattern, 0) == '*' &&
        str_char_at(pattern, 1) == '.') {
        str suffix = str_from(pattern, 1);  // ".example.com"
        int dot = str_find(host, str("."));
        if (dot <= 0) return false;  // the wildcard needs one non-empty label
        // The suffix must itself hold a dot, so "*.com" style names match nothing.
        if (str_find(str_from(suffix, 1), str(".")) < 0) return false;
        return str_equals_nocase(str_from(host, dot), suffix);
    }
    // An asterisk elsewhere, as in "w*.example.com", is no wildcard and matches nothing.
    if (str_contains_char(pattern, '*')) return false;
    return str_equals_nocase(pattern, host);
}

}  // namespace

bool certificate_matches_host(const certificate& c, const str& host) {
    str name = host;
    // A fully qualified name may end in the root's dot, which certificates do not carry:
    // "example.com." is compared as "example.com".
    if (str_length(name) > 0 && str_char_at(name, str_length(name) - 1) == '.')
        name = str_left(name, str_length(name) - 1);
    // Subject alternative names of the DNS (tag 0x82) and IP (0x87) kinds.
    std::vector<str> dns, addresses;
    str ext_buffer = c.cert_extensions;
    str list = der_take(0x30, ext_buffer);
    while (str_length(list) >= 2) {
        int tag = 0;
        str extension = der_take_any(list, tag);
        if (tag != 0x30 || str_is_empty(extension)) break;
        str oid = der_take(0x06, extension);
        if (!equals(oid, oid_subject_alt_name, 3)) continue;
        // Steps over an optional critical flag, so names in a critical extension count here
        // although get_common_names does not list them.
        der_take(0x01, extension);
        str octets = der_take(0x04, extension);
        str general_names = der_take(0x30, octets);
        while (str_length(general_names) >= 2) {
            int kind = 0;
            str entry = der_take_any(general_names, kind);
            if (kind == 0x82) dns.push_back(entry);
            if (kind == 0x87) addresses.push_back(entry);
        }
    }
    // The subject's common names serve only as a fallback when the certificate lists neither DNS
    // nor IP names; alternative names of other kinds do not prevent it.
    if (dns.empty() && addresses.empty()) {
        str buffer = c.subject;
        while (str_length(buffer) >= 2) {
            int tag = 0;
            str set = der_take_any(buffer, tag);
            if (tag != 0x31 || str_is_empty(set)) break;
            str attribute = der_take(0x30, set);
            str oid = der_take(0x06, attribute);
            int value_tag = 0;
            str value = der_take_any(attribute, value_tag);
            if (equals(oid, oid_common_name, 3) && valid_name_string(value_tag))
                dns.push_back(value);
        }
    }
    for (const str& pattern : dns)
        if (host_name_matches(pattern, name)) return true;
    // An address literal matches an IP entry byte for byte.
    char literal[64];
    // inet_pton needs a terminated string, so the name is copied. Names of 64 bytes or more are
    // too long for an address literal and are turned away before the copy.
    int n = str_length(name);
    if (n == 0 || n >= int(sizeof literal)) return false;
    memcpy(literal, str_data(name), n);
    literal[n] = 0;
    unsigned char raw[16];
    int raw_length = 0;
    if (inet_pton(AF_INET, literal, raw) == 1)
        raw_length = 4;
    else if (inet_pton(AF_INET6, literal, raw) == 1)
        raw_length = 16;
    // raw_length stays 0 when the host is not an address, and then no IP entry can match. The
    // length is compared too, so a 4-byte IPv4 entry does not match an IPv6 host.
    for (const str& a : addresses)
        if (raw_length && str_equals_bytes(a, raw, raw_length)) return true;
    return false;
}
