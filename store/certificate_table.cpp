// Seeding and loading of the certificates table: the built-in trusted
// authorities, and the own certificate made at first start.
#include "store/certificate_table.h"

#include <unistd.h>

#include <ctime>

#include "base/log.h"
#include "crypto/builtin_authorities.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/own_certificate.h"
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

// Loads the rows into the store; returns whether any was usable.
bool load_rows(std::vector<str>& client_issuers, bool& has_default) {
    bool any = false;
    std::vector<int32_t> blank;
    for (int32_t id = first(certificates); id; id = next_row(certificates, id)) {
        str key_text = get(certificates, id, "private");
        str cert_text = get(certificates, id, "public");
        str type = get(certificates, id, "type");
        str subject = str_trim(get(certificates, id, "subject"), str_whitespace);
        if (str_is_empty(subject)) {
            blank.push_back(id);
            continue;
        }
        certificate c;
        certificate_store::import(c, type, subject, cert_text, key_text);
        if (str_equals_cstr(type, "client")) client_issuers.push_back(c.issuer);
        if (str_equals_cstr(type, "default") && !str_is_empty(c.modulus)) {
            certificate_store::set_default_pair(cert_text, key_text);
            has_default = true;
        }
        any = true;
    }
    for (int32_t id : blank)
        delete_row(certificates, id);
    return any;
}

// The system's own certificate: a fresh key and a self-signed certificate
// for the host, kept as the "default" row.
void make_own_certificate() {
    str host = host_name();
    str cert_text, key_text;
    if (!make_self_signed_certificate(host, own_key_bits, cert_text, key_text)) {
        log_format(LOG_TLS, 1, "Could not make a certificate for %s", host);
        return;
    }
    add_row(host, cert_text, key_text, "default");
    certificate_store::set_default_pair(cert_text, key_text);
    certificate c;
    certificate_store::import(c, str("default"), host, cert_text, key_text);
    log_format(LOG_TLS, 3, "Made a self-signed certificate for %s", host);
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
    add_row(name, pem, str(), "server");
    certificate stored;
    certificate_store::import(stored, str("server"), name, pem, str());
}

void seed_certificates() {
    std::vector<str> client_issuers;
    bool has_default = false;
    if (!load_rows(client_issuers, has_default)) {
        for (int i = 0; i < builtin_server_authority_count; i++)
            add_builtin_authority(str(builtin_server_authorities[i]));
        client_issuers.clear();
        load_rows(client_issuers, has_default);
    }
    client_ca_names = client_issuers;
    if (!has_default) make_own_certificate();
}
