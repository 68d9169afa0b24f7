// The process-wide registry of certificates and keys: the system's own
// certificates per domain with a default for all, and the trusted
// authorities for verifying servers and clients.
#pragma once

#include <vector>

#include "base/str.h"

struct certificate;
struct mutex;
struct rsa_key;

extern mutex certificate_store_mutex;

// "default" for the type "default", else the type, a blank and the name in
// lower case.
str certificate_key(const str& type, const str& name);

struct certificate_store {
    static bool has_certificate(const str& type, const str& name);
    // A copy of the entry; a missing "domain" entry gives the "default" one,
    // anything else missing gives an empty record.
    static void get_certificate(certificate& out, const str& type, const str& name);
    // The chain and the parsed RSA private key of the "domain" entry of name
    // (or the "default" one), as a TLS server presents them. The key is
    // parsed once and kept with the entries until any of them changes.
    // False when the entry has no chain or no RSA key.
    static bool get_domain_key(const str& name, std::vector<str>& chain, rsa_key& key);
    // Parses the default pair and stores it as the entry "default".
    static void init();
    // Parses without verifying and stores under type and name; an empty
    // record and no change when the parse fails.
    static void import(certificate& out, const str& type, const str& name,
                       const str& certificate_text, const str& key_text);
    // Erases the entry; the entry "default" is put back from the default pair.
    static void remove(const str& type, const str& name);
    // The default pair as PEM texts; the certificates table supplies it at
    // start-up, after a fresh one was made when none existed.
    static void set_default_pair(const str& certificate_text, const str& key_text);
};

inline bool has_certificate(const str& type, const str& name) {
    return certificate_store::has_certificate(type, name);
}
inline void get_certificate(certificate& out, const str& type, const str& name) {
    certificate_store::get_certificate(out, type, name);
}
