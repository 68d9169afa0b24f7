// Callers and dialled parties in the system's own form, and the prompt
// language of a call by its caller's number.
#include "calls/party_addresses.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/text_utils.h"
#include "calls/destination_lookup.h"
#include "calls/number_forms.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The first domain-wide address-book row (no user) of the domain whose
// column holds the number; 0 when none.
int32_t domain_book_entry(const str& domain_text, const char* column, const str& number) {
    for (int32_t row : select_rows(adrbook, str(column), number))
        if (str_equals(get(adrbook, row, "domain"), domain_text) &&
            str_is_empty(get(adrbook, row, "user")))
            return row;
    return 0;
}

// The display name the system holds for the number in the domain: the
// alias's own text or the account's display name, else the domain's
// address book by number and then by mobile number; empty when neither
// knows it.
bool known_display_name(int domain_id, const str& number, str& display) {
    account_match match = find_account_alias(domain_id, number);
    if (match.account) {
        display = get(user_alias, match.alias, "text");
        if (str_is_empty(display)) display = get_account_display_name(match.account);
        return true;
    }
    str domain_text = str_from_int(domain_id);
    int32_t row = domain_book_entry(domain_text, "number", number);
    if (!row) row = domain_book_entry(domain_text, "mobile", number);
    if (!row) return false;
    display = str_trim(get(adrbook, row, "first") + str(" ") + get(adrbook, row, "name"),
                       str(" \t\r\n"));
    return true;
}

}  // namespace

sip_address make_party_address(int domain_id, int trunk_id, sip_address& address) {
    str user = uri_user(sip_address_uri(address));
    if (str_is_empty(user)) return address;
    str number = user;
    if (trunk_id) {
        if (str_char_at(user, 0) != '+') number = normalize_call_number(trunk_id, user);
    } else {
        number = to_global_number(domain_id, user);
    }
    str display = sip_address_display(address);
    known_display_name(domain_id, number, display);
    sip_address result(uri(str("sip"), number, get_domain_name(domain_id), str()));
    sip_address_set_display(result, display);
    return result;
}

str call_language_for_number(int domain_id, const str& number) {
    if (str_char_at(number, 0) == '+') {
        str patterns = get_domain_setting(domain_id, str("lang_patterns"));
        for (const str& entry : split_to_list(patterns, ' ')) {
            str prefix = str_field(entry, 0, ':');
            str language = str_field(entry, 1, ':');
            if (str_is_empty(prefix) || str_is_empty(language)) continue;
            if (str_equals(str_substr(number, 1, str_length(prefix)), prefix))
                return str_lower(language);
        }
    }
    return get_domain_setting(domain_id, str("lang_audio"));
}
