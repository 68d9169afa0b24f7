// Serving accounts of call objects and the presence they drive.
#include "calls/call_presence.h"

#include "accounts/account_lookup.h"
#include "calls/presence_state.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str id_text(int id) {
    return id ? str_from_int(id) : str();
}

}  // namespace

void set_call_handler(int32_t call, int account, const str& type, int alias) {
    if (!row_exists(cobjs, call)) return;
    int old_account = str_to_int(get(cobjs, call, "iu"));
    set_cell(cobjs, call, "iu", id_text(account), false, false);
    set_cell(cobjs, call, "il", id_text(alias), false, false);
    set_cell(cobjs, call, "type", type, true, false);
    if (old_account == account) return;
    if (old_account && is_acd(old_account) && presence_hooks.acd_call_left)
        presence_hooks.acd_call_left(old_account, call);
    if (old_account) update_presence(old_account, 0);
    if (account) update_presence(account, 0);
}
