// Certificate store: an ordered map from store key to certificate record,
// guarded by certificate_store_mutex. Records are copied in and out under the
// lock, so callers never hold references into the map.
#include "crypto/certificate_store.h"

#include <map>

#include "base/mutex.h"
#include "crypto/certificate.h"
#include "crypto/rsa.h"

// Keeps certificate records by key under one lock, together with the default pair as text and a
// cache of parsed private keys. A lookup for a domain falls back to the entry "default", which
// init creates from the pair given to set_default_pair, so that call has to come first. Each
// change of the entries must call entries_changed before the lock is released, or get_domain_key
// would go on serving keys of replaced certificates. Parsing is mostly done on local copies
// outside the lock, and the result is stored in a second short hold.
mutex certificate_store_mutex{lock_rank_certificates};

namespace {

std::map<str, certificate, str_less_fn>& entries() {
    // Built on the first call, so it does not depend on the order in which globals are
    // initialised. The returned reference may be used only while the lock is held.
    static std::map<str, certificate, str_less_fn> map;
    return map;
}

// The default pair; read and written under certificate_store_mutex.
str default_certificate_text;
str default_key_text;

// Parsed RSA keys of "domain" and "default" entries, by store key; emptied
// with every change of the entries, which also counts up the generation so
// that a key parsed meanwhile is not kept. Under certificate_store_mutex.
struct parsed_key {
    // Kept beside the key so that a cache hit returns a chain and a key taken from the same
    // record.
    std::vector<str> chain;
    rsa_key key;
};
std::map<str, parsed_key, str_less_fn> parsed_keys;
uint64_t entries_generation = 0;

// Lock held.
void entries_changed() {
    parsed_keys.clear();
    entries_generation++;
}

certificate parse_default_pair() {
    certificate c;
    // Reads both default texts, so the caller must hold the lock.
    parse_pem_certificate(c, str("domain"), default_certificate_text, default_key_text);
    return c;
}

}  // namespace

str certificate_key(const str& type, const str& name) {
    // The name is ignored for this type. Other keys contain a blank, as in "domain example.org"
    // for "Example.ORG", so none of them can collide with "default".
    if (str_equals_cstr(type, "default")) return str("default");
    return type + str(" ") + str_lower(name);
}

bool certificate_store::has_certificate(const str& type, const str& name) {
    str key = certificate_key(type, name);
    mutex_lock(certificate_store_mutex, "has_certificate", 1);
    bool found = entries().count(key) > 0;
    mutex_unlock(certificate_store_mutex, "has_certificate", 2);
    return found;
}

void certificate_store::get_certificate(certificate& out, const str& type, const str& name) {
    str key = certificate_key(type, name);
    mutex_lock(certificate_store_mutex, "get_certificate", 1);
    auto& map = entries();
    auto it = map.find(key);
    // Only the type "domain" falls back; for other types a missing name must not turn into the
    // system's own certificate.
    if (it == map.end() && str_equals_cstr(type, "domain")) it = map.find(str("default"));
    out = it == map.end() ? certificate() : it->second;
    mutex_unlock(certificate_store_mutex, "get_certificate", 2);
}

bool certificate_store::get_domain_key(const str& name, std::vector<str>& chain, rsa_key& key) {
    str wanted = certificate_key(str("domain"), name);
    mutex_lock(certificate_store_mutex, "get_domain_key", 1);
    auto& map = entries();
    auto it = map.find(wanted);
    if (it == map.end()) it = map.find(str("default"));
    if (it == map.end()) {
        mutex_unlock(certificate_store_mutex, "get_domain_key", 2);
        return false;
    }
    // The key of the entry found, not the one asked for: all domains without their own entry share
    // one parsed key under "default".
    str store_key = it->first;
    auto parsed = parsed_keys.find(store_key);
    if (parsed != parsed_keys.end()) {
        chain = parsed->second.chain;
        key = parsed->second.key;
        mutex_unlock(certificate_store_mutex, "get_domain_key", 3);
        return true;
    }
    // Copied because the iterator may not be used after unlocking, when another thread could erase
    // or replace the entry.
    certificate stored = it->second;
    uint64_t generation = entries_generation;
    mutex_unlock(certificate_store_mutex, "get_domain_key", 4);
    if (stored.chain.empty() || str_is_empty(stored.key_modulus)) return false;
    // The key is parsed outside the lock.
    parsed_key made;
    made.chain = stored.chain;
    rsa_set_private_key(made.key, stored.key_private_exponent, stored.key_public_exponent,
                        stored.key_modulus, stored.key_prime_p, stored.key_prime_q);
    chain = made.chain;
    key = made.key;
    mutex_lock(certificate_store_mutex, "get_domain_key", 5);
    // If an entry changed while the key was parsed, say from generation 7 to 8, the result is not
    // cached, since it may belong to a replaced record. This caller still gets the matching chain
    // and key it read. Two threads may parse the same key at once; the later one just overwrites
    // an equal result.
    if (generation == entries_generation) parsed_keys[store_key] = made;
    mutex_unlock(certificate_store_mutex, "get_domain_key", 6);
    return true;
}

void certificate_store::init() {
    mutex_lock(certificate_store_mutex, "init", 1);
    str cert_text = default_certificate_text, key_text = default_key_text;
    mutex_unlock(certificate_store_mutex, "init", 2);
    certificate c;
    parse_pem_certificate(c, str("domain"), cert_text, key_text);
    mutex_lock(certificate_store_mutex, "init", 1);
    // Replaces any earlier "default" entry, including an imported one.
    entries()[str("default")] = c;
    entries_changed();
    mutex_unlock(certificate_store_mutex, "init", 2);
}

void certificate_store::import(certificate& out, const str& type, const str& name,
                               const str& certificate_text, const str& key_text) {
    certificate c;
    // Parsed into a local record first, so a failure leaves the entries and the cached keys
    // untouched.
    if (!parse_pem_certificate(c, str("default"), certificate_text, key_text)) {
        out = certificate();
        return;
    }
    str key = certificate_key(type, name);
    mutex_lock(certificate_store_mutex, "import", 1);
    entries()[key] = c;
    entries_changed();
    mutex_unlock(certificate_store_mutex, "import", 2);
    out = c;
}

void certificate_store::remove(const str& type, const str& name) {
    str key = certificate_key(type, name);
    mutex_lock(certificate_store_mutex, "remove", 1);
    entries().erase(key);
    // Erased and put back within one hold of the lock, so no reader finds the default missing. For
    // other keys the erase is final, and erasing an unknown key changes no entry.
    if (str_equals_cstr(key, "default")) entries()[key] = parse_default_pair();
    entries_changed();
    mutex_unlock(certificate_store_mutex, "remove", 2);
}

void certificate_store::set_default_pair(const str& certificate_text, const str& key_text) {
    mutex_lock(certificate_store_mutex, "set_default_pair", 1);
    // Changes only the texts. The stored "default" entry keeps its old certificate until init runs
    // or that entry is removed.
    default_certificate_text = certificate_text;
    default_key_text = key_text;
    mutex_unlock(certificate_store_mutex, "set_default_pair", 2);
}
