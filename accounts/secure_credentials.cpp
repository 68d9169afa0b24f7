// Securing the credentials of extensions.
#include "accounts/secure_credentials.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "accounts/domain_log_levels.h"
#include "accounts/password_rules.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text_utils.h"

bool is_account_password_strong(int account_id, const str& column) {
    return account_id != 0 && is_password_strong(get_account_setting(account_id, column));
}

bool is_account_pin_strong(int account_id, const str& column) {
    return account_id != 0 && is_pin_strong(get_account_setting(account_id, column));
}

void secure_account_credentials(int account_id, const form_session& session) {
    if (!is_extension(account_id)) return;
    int domain_id = get_account_domain(account_id);
    bool sip = is_account_password_strong(account_id, str("password"));
    bool web = is_account_password_strong(account_id, str("web_pass"));
    bool pin = is_account_pin_strong(account_id, str("mb_pin"));
    if (sip && web && pin) {
        str text = str_format("User %s already has secure password and PIN",
                              get_account_address(account_id));
        log_with_domain(LOG_APP, 5, domain_id, text);
        return;
    }
    str_list weak;
    if (!sip) weak.push_back(str("SIP"));
    if (!web) weak.push_back(str("HTTP"));
    if (!pin) weak.push_back(str("PIN"));
    log_extension_change(
        account_id, session,
        str_format("Secure extension by settings passwords and PIN (%s)", join_list(weak)));
    if (!sip) set_account_setting(account_id, str("password"), make_random_password());
    if (!web) set_account_setting(account_id, str("web_pass"), make_random_password());
    if (!pin) set_account_setting(account_id, str("mb_pin"), make_random_digits());
}
