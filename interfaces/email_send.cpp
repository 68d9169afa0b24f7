// Sending mail to accounts and addresses.
#include "interfaces/email_send.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "interfaces/email_address.h"
#include "interfaces/mail_queue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Works out who a mail comes from and who gets it, then hands it to send_email once per recipient.
// Both sending functions take the sender from domain_sender and reduce it to the normalised form,
// giving up with a log entry when nothing usable remains. Templates get the same sender through
// set_email_source, so the address in the text agrees with the one the mail is sent from.
void send_log(int domain, int level, const str& text) {
    if (log_enabled(LOG_EMAIL, level)) log_add_message(LOG_EMAIL, level, 0, text, str_empty);
    if (domain > 0 && log_enabled_domain(LOG_EMAIL, level, domain))
        log_add_message(LOG_EMAIL, level, domain, text, str_empty);
}

}  // namespace

// Returns the configured text as typed, perhaps empty or with a display name, so callers have to
// normalise or parse it before use.
str domain_sender(int domain) {
    if (str_equals_cstr(read_setting("email_global"), "true")) return read_setting("email_from");
    return get(domains, domain, "email_from");
}

bool email_to_account(int account, const str& body, const email_header_list& headers) {
    int domain = get_account_domain(account);
    if (account == 0 || domain == 0) {
        send_log(domain, 5, str_format("Cannot send Email to user %d", account));
        return false;
    }
    str sender = normalize_email_address(domain_sender(domain));
    if (str_is_empty(sender)) {
        send_log(domain, 6, str("No valid source address for sending email to user"));
        return false;
    }
    // Must pick the address from the same place as email_missed_call, which tests it before
    // building the mail.
    str recipients = is_hunt(account) ? get(hunts, str_to_int(get(users, account, "id")), "email")
                                      : get_account_setting(account, str("email_address"));
    // Each entry gets a mail of its own, so recipients do not see each other: two addresses joined
    // by a semicolon make two send_email calls.
    str_list fields = split_to_list(recipients, ';');
    if (fields.empty()) {
        send_log(domain, 8, str("No valid destination address for sending email to user"));
        return false;
    }
    bool result = true;
    for (const str& field : fields) {
        str display, address;
        // An entry that does not parse normalises to empty text, which fails here too. It is
        // passed over without changing the result.
        if (!parse_email_address(normalize_email_address(field), display, address)) continue;
        // One failure makes the result false but does not stop the loop, so the remaining
        // recipients still get their mail.
        if (!send_email(domain, sender, format_name_address(display, address), body, headers))
            result = false;
    }
    return result;
}

bool email_to_address(int domain, const str& destination, const str& body,
                      const email_header_list& headers) {
    str sender = normalize_email_address(domain_sender(domain));
    if (str_is_empty(sender)) {
        send_log(domain, 6, str("No valid source address for sending email to user"));
        return false;
    }
    str to = normalize_email_address(destination);
    if (str_is_empty(to)) {
        send_log(domain, 8, str("No valid destination address for sending email to user"));
        return false;
    }
    return send_email(domain, sender, to, body, headers);
}

void set_email_source(int domain, template_variables& variables) {
    // Domain 0 stands for the system as a whole and takes the global sender regardless of
    // email_global.
    str sender = domain == 0 ? read_setting("email_from") : domain_sender(domain);
    str display, address;
    // The result can be ignored because a failed parse leaves the address empty, and the variable
    // is then set to empty.
    parse_email_address(sender, display, address);
    variables[str("email_source")] = address;
}
