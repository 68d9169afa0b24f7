// SMS sending through the configured gateway.
#include "services/sms.h"

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str sms_gateway(int domain) {
    str gateway = get_domain_setting(domain, str("sms_adr"));
    return str_is_empty(gateway) ? read_setting("sms_adr") : gateway;
}

}  // namespace

void send_sms_message(int domain, const str& numbers, const str& text) {
    str gateway = sms_gateway(domain);
    if (str_is_empty(gateway)) return;
    for (const str& number : split_to_list(numbers, ' '))
        log_format(LOG_APP, 7, "SMS to %s through %s: %s", number, gateway, text);
}

bool has_sms_recipients(int account) {
    if (str_is_empty(sms_gateway(get_account_domain(account)))) return false;
    for (int32_t id : select_rows(cells, str("user"), str_from_int(account)))
        if (!str_is_empty(get(cells, id, "number"))) return true;
    return false;
}

void send_sms_notifications(int account, const std::list<std::pair<str, str>>& headers) {
    int domain = get_account_domain(account);
    for (auto& [name, value] : headers) {
        if (!str_equals_cstr(name, "sms") || str_is_empty(value)) continue;
        for (int32_t id : select_rows(cells, str("user"), str_from_int(account)))
            send_sms_message(domain, get(cells, id, "number"), value);
    }
}
