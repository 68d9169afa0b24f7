// Account notices of call control, and button list removal.
#include "calls/account_notices.h"

#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

std::deque<str> account_notices;

namespace {

void keep(const str& notice) {
    account_notices.push_back(notice);
    if (account_notices.size() > 256) account_notices.pop_front();
}

}  // namespace

void push_account_password(int account_id) {
    keep(str_format("push_account_password %d", account_id));
}

void delete_button_list(int button_list_id) {
    if (!row_exists(button_lists, button_list_id)) return;
    str name = get(button_lists, button_list_id, "name");
    str domain = get(button_lists, button_list_id, "domain");
    if (!str_is_empty(name))
        for (int32_t account :
             select_rows(users, str("domain"), domain, str("type"), str("extensions"))) {
            int row = str_to_int(get(users, account, "id"));
            if (row_exists(extensions, row) && str_equals(get(extensions, row, "profile"), name))
                set_cell(extensions, row, "profile", str_empty, true, false);
        }
    delete_rows(buttons, str("profile"), str_from_int(button_list_id));
    delete_row(button_lists, button_list_id);
}
