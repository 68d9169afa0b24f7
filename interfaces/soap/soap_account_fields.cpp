// Columns and addresses shared by the extension, account and domain
// operations.
#include "interfaces/soap/soap_account_fields.h"

#include <cstring>

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "store/table.h"

namespace {

// Classifies column names by exact match or by parts of the name, and uses the secret test to
// blank values before they reach a log text. An address is resolved in two steps, the domain first
// and then the name within it, and a failure at either gives 0.
bool ends_with(const str& text, const char* tail) {
    int n = int(strlen(tail));
    int length = str_length(text);
    return length >= n && str_equals_cstr(str_from(text, length - n), tail);
}

}  // namespace

bool is_account_identity_column(const str& column) {
    return str_equals_cstr(column, "type") || str_equals_cstr(column, "id") ||
           str_equals_cstr(column, "alias") || str_equals_cstr(column, "domain");
}

bool is_secret_column(const table& t, const str& column) {
    // Tested first, so that is_encrypted is asked only about columns the table has.
    if (column_index(t, column) == -1) return false;
    if (is_encrypted(t, column)) return true;
    // "pass" counts anywhere in the name, the other words only at its end: "web_pin" is secret by
    // this rule, "pin_length" is not.
    return str_find(column, str("pass")) >= 0 || ends_with(column, "pin") ||
           ends_with(column, "key") || ends_with(column, "secret") || ends_with(column, "token");
}

str loggable_value(const table& t, const str& column, const str& value) {
    return is_secret_column(t, column) ? str() : value;
}

void log_other_parameter(const table& t, const table* typed, const str& name, const str& value) {
    if (!log_enabled(LOG_SOAP, 9)) return;
    bool secret = is_secret_column(t, name) || (typed && is_secret_column(*typed, name));
    log_format(LOG_SOAP, 9, "Other parameter %s, %s", name, secret ? str() : value);
}

int find_address_account(const str& address) {
    if (str_find(address, str("@")) < 0) return 0;
    int domain = find_domain_exact(str_field(address, 1, '@'));
    return domain == 0 ? 0 : find_account(domain, str_field(address, 0, '@'));
}
