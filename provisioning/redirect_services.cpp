// Redirection-service changes of phone MACs.
#include "provisioning/redirect_services.h"

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

std::deque<str> redirect_changes;

void update_redirect_macs(int domain_id, const str& mac_list, bool add) {
    if (str_is_empty(mac_list)) return;
    redirect_changes.push_back(
        str_format("%S %d %s", add ? "add" : "remove", domain_id, str_upper(mac_list)));
    if (redirect_changes.size() > 256) redirect_changes.pop_front();
}

void deregister_account_macs(int account_id) {
    str_list list;
    for (int32_t row : select_rows(macs, str("user"), str_from_int(account_id)))
        list.push_back(get(macs, row, "adr"));
    update_redirect_macs(get_account_domain(account_id), join_list(list), false);
}
