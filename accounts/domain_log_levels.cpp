// Domain log levels from their stored text.
#include "accounts/domain_log_levels.h"

#include "base/log.h"
#include "base/text_utils.h"

namespace {

// Names of the text and their categories, in the order they are tested.
const struct {
    const char* name;
    int category;
} level_names[] = {
    {"general", LOG_GENERAL},
    {"sip", LOG_SIP},
    {"media", LOG_MEDIA},
    {"lync", LOG_LYNC},
    {"app", LOG_APP},
    {"email", LOG_EMAIL},
    {"webserver", LOG_WEBSERVER},
    {"webclient", LOG_WEBCLIENT},
    {"register", LOG_REGISTER},
    {"snmp", LOG_SNMP},
    {"ldap", LOG_LDAP},
    {"config", LOG_CONFIG},
    {"trunk", LOG_TRUNK},
    {"soap", LOG_SOAP},
    {"tftp", LOG_PROV},
    {"pstn", LOG_PSTN},
    {"tls", LOG_TLS},
};

// The most entries a domain's memory log keeps.
const int max_domain_log_length = 500;

}  // namespace

void set_domain_log_levels(int domain_id, const str& text) {
    for (const str& word : split_to_list(text, ' ')) {
        int eq = str_find(word, str("="));
        str name = eq < 0 ? word : str_left(word, eq);
        str value = eq < 0 ? str_empty : str_trim_left_char(str_from(word, eq), '=');
        if (str_equals_cstr(name, "length")) {
            int length = str_to_int(value);
            set_domain_log_max_entries(
                domain_id, length > max_domain_log_length ? max_domain_log_length : length);
            continue;
        }
        for (const auto& n : level_names)
            if (str_equals_cstr(name, n.name)) set_domain_log_level(domain_id, n.category, value);
    }
}

void log_with_domain(int category, int level, int domain_id, const str& text) {
    if (log_enabled(category, level)) log_add_message(category, level, 0, text, str_empty);
    if (domain_id > 0 && log_enabled_domain(category, level, domain_id))
        log_add_message(category, level, domain_id, text, str_empty);
}
