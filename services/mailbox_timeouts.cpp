// Mailbox and no-answer timeouts of an extension.
#include "services/mailbox_timeouts.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"

namespace {

// Only a number counts ("20s" does not): the account's, else the domain's,
// else 20.
int account_or_domain(int account, const char* column) {
    str value = get_account_setting(account, str(column));
    if (!str_is_number(value)) value = get_domain_setting(get_account_domain(account), str(column));
    return str_is_number(value) ? str_to_int(value) : 20;
}

}  // namespace

bool has_voice_mailbox(int account) {
    str enable = get_account_setting(account, str("mb_enable"));
    return is_extension(account) && !str_equals_cstr(enable, "false") &&
           !str_equals_cstr(enable, "fax");
}

int get_mailbox_timeout(int account) {
    return has_voice_mailbox(account) ? account_or_domain(account, "mb_timeout") : 100000;
}

int get_no_answer_timeout(int account) {
    return account_or_domain(account, "cfn_timeout");
}
