// Certificate store: an ordered map from store key to certificate record,
// guarded by certificate_store_mutex. Records are copied in and out under the
// lock, so callers never hold references into the map.
#include "crypto/certificate_store.h"

#include <map>

#include "base/mutex.h"
#include "crypto/certificate.h"

mutex certificate_store_mutex{lock_rank_certificates};

namespace {

std::map<str, certificate, str_less_fn>& entries() {
    static std::map<str, certificate, str_less_fn> map;
    return map;
}

// The default pair; read and written under certificate_store_mutex.
str default_certificate_text;
str default_key_text;

certificate parse_default_pair() {
    certificate c;
    parse_pem_certificate(c, str("domain"), default_certificate_text, default_key_text);
    return c;
}

}  // namespace

str certificate_key(const str& type, const str& name) {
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
    if (it == map.end() && str_equals_cstr(type, "domain")) it = map.find(str("default"));
    out = it == map.end() ? certificate() : it->second;
    mutex_unlock(certificate_store_mutex, "get_certificate", 2);
}

void certificate_store::init() {
    mutex_lock(certificate_store_mutex, "init", 1);
    str cert_text = default_certificate_text, key_text = default_key_text;
    mutex_unlock(certificate_store_mutex, "init", 2);
    certificate c;
    parse_pem_certificate(c, str("domain"), cert_text, key_text);
    mutex_lock(certificate_store_mutex, "init", 1);
    entries()[str("default")] = c;
    mutex_unlock(certificate_store_mutex, "init", 2);
}

void certificate_store::import(certificate& out, const str& type, const str& name,
                               const str& certificate_text, const str& key_text) {
    certificate c;
    if (!parse_pem_certificate(c, str("default"), certificate_text, key_text)) {
        out = certificate();
        return;
    }
    str key = certificate_key(type, name);
    mutex_lock(certificate_store_mutex, "import", 1);
    entries()[key] = c;
    mutex_unlock(certificate_store_mutex, "import", 2);
    out = c;
}

void certificate_store::remove(const str& type, const str& name) {
    str key = certificate_key(type, name);
    mutex_lock(certificate_store_mutex, "remove", 1);
    entries().erase(key);
    if (str_equals_cstr(key, "default")) entries()[key] = parse_default_pair();
    mutex_unlock(certificate_store_mutex, "remove", 2);
}

void certificate_store::set_default_pair(const str& certificate_text, const str& key_text) {
    mutex_lock(certificate_store_mutex, "set_default_pair", 1);
    default_certificate_text = certificate_text;
    default_key_text = key_text;
    mutex_unlock(certificate_store_mutex, "set_default_pair", 2);
}
