// X.509 certificates: PEM and DER reading, names, chain verification against
// the trusted entries of the certificate store, PKCS#1 private keys.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct certificate {
    std::vector<str> chain;  // DER, end-entity first, each next the issuer of the one before
    str root_issuer;         // Name contents (no tag and length) of the last certificate's issuer
    str issuer;              // of the first certificate, same form
    str subject;             // of the first certificate, same form
    str cert_extensions;     // contents of the first certificate's [3] element
    std::vector<str> names;  // common names, then subject alternative names
    str modulus;             // RSA key of the first certificate, big-endian
    str exponent;
    str key_der;  // own private key: DER RSAPrivateKey
    str key_modulus;
    str key_public_exponent;
    str key_private_exponent;
    str key_prime_p;
    str key_prime_q;
    int64_t valid_from = 0;  // validity of the first certificate, seconds since 1970
    int64_t valid_until = 0;
};

std::vector<str> read_pem_blocks(const str& text, const char* begin_label, const char* end_label);
str der_take(int expected_tag, str& buffer);
str der_take_any(str& buffer, int& tag);

std::vector<str> get_common_names(const str& name, const str& extensions);
// The name under which an authority is kept and looked up: its first common
// name, else its last organisational unit. Never used to match a host.
str certificate_label(const str& name);

void read_certificate_chain(certificate& c, const str& check_type);
void make_certificate(certificate& c, const str& check_type, const str& der);
void make_certificate_from_chain(certificate& c, const str& check_type,
                                 const std::vector<str>& chain, const str& key_der);
bool parse_pem_certificate(certificate& c, const str& check_type, const str& certificate_text,
                           const str& key_text);
void parse_rsa_private_key(certificate& c);

// Whether the first certificate names the host: its DNS or IP subject
// alternative names when it has any, else its common names. A "*." name
// matches exactly one further label and never the bare domain.
bool certificate_matches_host(const certificate& c, const str& host);
// A UTCTime (tag 23) or GeneralizedTime (tag 24) as seconds since 1970; 0
// when malformed.
int64_t der_time(int tag, const str& content);
