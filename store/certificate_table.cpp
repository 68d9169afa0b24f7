// Seeding and loading of the certificates table: the built-in trusted
// authorities, and the own certificates made at first start.
#include "store/certificate_table.h"

#include <unistd.h>

#include <ctime>
#include <map>

#include "base/log.h"
#include "crypto/builtin_authorities.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/own_certificate.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "crypto/p256.h"
#include "crypto/tls_credentials.h"
#include "crypto/trusted_authorities.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const int own_key_bits = 2048;

str host_name() {
    char name[256] = {0};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return str("localhost");
    return str_lower(str(name));
}

// Parses a built-in certificate and gives its name, or empty when it has
// none or may not be trusted.
str builtin_name(const str& pem, certificate& c) {
    parse_pem_certificate(c, str("default"), pem, str());
    str name = certificate_label(c.subject);
    if (str_is_empty(name)) return str();
    if (!is_usable_root(c, int64_t(time(nullptr)))) {
        log_format(LOG_TLS, 5, "Leaving out expired or weak authority %s", name);
        return str();
    }
    return name;
}

int32_t add_row(const str& subject, const str& pem, const str& key, const char* type) {
    int32_t id = new_row(certificates, true);
    set_cell(certificates, id, "subject", subject, false, false);
    set_cell(certificates, id, "public", pem, false, false);
    set_cell(certificates, id, "private", key, false, false);
    set_cell(certificates, id, "type", str(type), false, false);
    write_row(certificates, id, false);
    return id;
}

// The store entry each loaded row went into, by row id, so that the entry of
// a changed or deleted row can be taken out again. Under ctrl_run_mutex (at
// start-up: the main thread before the threads start).
struct loaded_entry {
    str type;
    str subject;
};
std::map<int32_t, loaded_entry> loaded_rows;

str row_subject(int32_t id) {
    return str_trim(get(certificates, id, "subject"), str_whitespace);
}

// Which of the own certificates the loaded rows provided.
struct own_found {
    bool has_default = false;
    bool has_browser = false;
};

// A "browser" row holds the P-256 certificate and key of browser calls: the
// TLS engine gets them under browser_credentials_name when the key is the
// certificate's. The certificate store, whose keys are RSA, does not.
bool register_browser_certificate(const str& cert_text, const str& key_text) {
    std::vector<str> chain = tls_pem_blocks(cert_text, "CERTIFICATE");
    std::vector<str> keys = tls_pem_blocks(key_text, "EC PRIVATE KEY");
    tls_certificate_info info;
    if (chain.empty() || keys.empty() || !tls_read_certificate(chain[0], info) ||
        info.key_type != tls_key_p256) {
        log_format(LOG_TLS, 2, "Browser certificate is no P-256 certificate with its key");
        return false;
    }
    str key = tls_read_ec_private_key(keys[0]);
    if (str_is_empty(key) || !str_equals(p256_public_key(key), info.public_key)) {
        log_format(LOG_TLS, 2, "Private and public key don't match");
        return false;
    }
    tls_add_credentials(str(browser_credentials_name), chain, key);
    return true;
}

// Imports one row into the store under its type and trimmed subject; false
// for a row with a blank subject, which is not imported.
bool load_row(int32_t id, own_found& found) {
    str subject = row_subject(id);
    if (str_is_empty(subject)) return false;
    str key_text = get(certificates, id, "private");
    str cert_text = get(certificates, id, "public");
    str type = get(certificates, id, "type");
    if (str_equals_cstr(type, "browser")) {
        if (register_browser_certificate(cert_text, key_text)) found.has_browser = true;
    } else {
        certificate c;
        certificate_store::import(c, type, subject, cert_text, key_text);
        if (str_equals_cstr(type, "default") && !str_is_empty(c.modulus)) {
            certificate_store::set_default_pair(cert_text, key_text);
            found.has_default = true;
        }
    }
    loaded_rows[id] = loaded_entry{type, subject};
    return true;
}

// Loads the rows into the store; returns whether any was usable.
bool load_rows(own_found& found) {
    bool any = false;
    std::vector<int32_t> blank;
    for (int32_t id = first(certificates); id; id = next_row(certificates, id)) {
        if (load_row(id, found))
            any = true;
        else
            blank.push_back(id);
    }
    for (int32_t id : blank)
        delete_row(certificates, id);
    return any;
}

// The "client" entries, in table order, are the authorities the TLS engine
// accepts client certificates from and names in its CertificateRequest.
void register_client_authorities() {
    std::vector<str> issuers, authorities;
    for (int32_t id = first(certificates); id; id = next_row(certificates, id)) {
        if (!str_equals_cstr(get(certificates, id, "type"), "client")) continue;
        str subject = row_subject(id);
        if (str_is_empty(subject)) continue;
        certificate c;
        get_certificate(c, str("client"), subject);
        issuers.push_back(c.issuer);
        if (!c.chain.empty()) authorities.push_back(c.chain[0]);
    }
    client_ca_names = issuers;
    tls_set_client_authorities(authorities);
}

// A row written or deleted while the system runs: its old store entry goes
// when the row is gone or now names another entry (another row under the
// same type and name keeps it), the row as it is now is imported, and the
// client authorities are registered anew. Caller holds ctrl_run_mutex.
void certificate_row_changed(const str&, int32_t id) {
    bool exists = row_exists(certificates, id) && !str_is_empty(row_subject(id));
    str new_key = exists ? certificate_key(get(certificates, id, "type"), row_subject(id)) : str();
    auto old = loaded_rows.find(id);
    if (old != loaded_rows.end()) {
        loaded_entry was = old->second;
        loaded_rows.erase(old);
        str old_key = certificate_key(was.type, was.subject);
        if (!str_equals(old_key, new_key)) {
            certificate_store::remove(was.type, was.subject);
            own_found found;
            for (auto& [other, entry] : loaded_rows)
                if (str_equals(certificate_key(entry.type, entry.subject), old_key)) {
                    load_row(other, found);
                    break;
                }
        }
    }
    own_found found;
    if (exists) load_row(id, found);
    register_client_authorities();
}

// The system's own certificate: a fresh key and a self-signed certificate
// for the host, kept as the "default" row.
void make_own_certificate() {
    str host = host_name();
    str cert_text, key_text;
    // Browsers check the name they were given: the host, localhost or one
    // of the machine's addresses.
    std::vector<str> addresses = {parse_ip_adr(str("127.0.0.1")), parse_ip_adr(str("::1"))};
    for (auto& [name, address] : get_system_ip_addresses()) {
        ip_adr bytes = parse_ip_adr(address);
        if (str_length(bytes) == 4 && !str_equals(bytes, addresses[0])) addresses.push_back(bytes);
    }
    if (!make_self_signed_certificate(host, own_key_bits, cert_text, key_text,
                                      {str("localhost")}, addresses)) {
        log_format(LOG_TLS, 1, "Could not make a certificate for %s", host);
        return;
    }
    int32_t id = add_row(host, cert_text, key_text, "default");
    certificate_store::set_default_pair(cert_text, key_text);
    certificate c;
    certificate_store::import(c, str("default"), host, cert_text, key_text);
    loaded_rows[id] = loaded_entry{str("default"), host};
    log_format(LOG_TLS, 3, "Made a self-signed certificate for %s", host);
}

// The certificate of browser calls: a fresh P-256 key and a self-signed
// certificate for the host, kept as the "browser" row.
void make_browser_certificate() {
    str host = host_name();
    str cert_text, key_text;
    if (!make_self_signed_ec_certificate(host, cert_text, key_text) ||
        !register_browser_certificate(cert_text, key_text)) {
        log_format(LOG_TLS, 1, "Could not make a browser certificate for %s", host);
        return;
    }
    int32_t id = add_row(host, cert_text, key_text, "browser");
    loaded_rows[id] = loaded_entry{str("browser"), host};
    log_format(LOG_TLS, 3, "Made a self-signed P-256 certificate for %s for browser calls", host);
}

}  // namespace

void add_builtin_authority(const str& pem) {
    certificate c;
    str name = builtin_name(pem, c);
    if (str_is_empty(name) || find_row(certificates, str("subject"), name)) return;
    add_row(name, pem, str(), "server");
}

void ensure_builtin_certificate(const str& lookup_name, const str& pem) {
    if (find_row(certificates, str("subject"), lookup_name)) return;
    certificate c;
    str name = builtin_name(pem, c);
    if (str_is_empty(name)) return;
    int32_t id = add_row(name, pem, str(), "server");
    certificate stored;
    certificate_store::import(stored, str("server"), name, pem, str());
    loaded_rows[id] = loaded_entry{str("server"), name};
}

void seed_certificates() {
    loaded_rows.clear();
    own_found found;
    if (!load_rows(found)) {
        for (int i = 0; i < builtin_server_authority_count; i++)
            add_builtin_authority(str(builtin_server_authorities[i]));
        load_rows(found);
    }
    register_client_authorities();
    if (!found.has_default) make_own_certificate();
    if (!found.has_browser) make_browser_certificate();
    set_change_callback(certificates, certificate_row_changed);
}
