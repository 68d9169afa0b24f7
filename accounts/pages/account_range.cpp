// Account selection for bulk updates.
#include "accounts/pages/account_range.h"

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

bool select_accounts_by_range(std::set<int>& out, const str& selector, int domain_id,
                              const str& type) {
    if (str_is_empty(selector)) return false;
    str word = str_field(selector, 0, ' ');
    if (str_equals_cstr(word, "*")) {
        for (int account :
             select_active_accounts2(str("domain"), str_from_int(domain_id), str("type"), type))
            out.insert(account);
        return true;
    }
    str from = str_field(word, 0, '-'), to = str_field(word, 1, '-');
    if (str_is_number(from) && str_is_number(to)) {
        add_account_number_range(out, domain_id, str_to_int(from), str_to_int(to), type);
        return true;
    }
    int account = find_account(domain_id, word);
    if (account != 0 && str_equals(get(users, account, "type"), type)) out.insert(account);
    return true;
}

void add_account_number_range(std::set<int>& out, int domain_id, int from, int to,
                              const str& type) {
    if (domain_id == 0 || !is_table_name(type) || to < from) return;
    if (int64_t(to) - int64_t(from) >= max_account_range) {
        log_format(LOG_WEBSERVER, 3, "Bulk update: the range %d-%d spans more than %d names", from,
                   to, max_account_range);
        return;
    }
    for (int n = from; n <= to; n++) {
        int account = find_account(domain_id, str_from_int(n));
        if (account != 0 && str_equals(get(users, account, "type"), type)) out.insert(account);
    }
}
