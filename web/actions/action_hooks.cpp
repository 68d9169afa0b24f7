// The web actions' hooks and their answers while unset.
#include "web/actions/action_hooks.h"

// Passes requests of the web actions on to function pointers that other code sets, and gives a
// fixed answer while a pointer is null. The table is a global, so its slots start out null, and
// each wrapper tests its slot before the call. Callers therefore need not know which slots are
// filled.
web_action_hook_table web_action_hooks;

void send_welcome_email(int account_id) {
    if (web_action_hooks.email_welcome) web_action_hooks.email_welcome(account_id);
}

bool is_valid_wav_file(const str& bytes) {
    return web_action_hooks.is_valid_wav && web_action_hooks.is_valid_wav(bytes);
}

void sync_disks_now() {
    if (web_action_hooks.sync_disks) web_action_hooks.sync_disks();
}

bool reboot_host_now() {
    return web_action_hooks.reboot_host && web_action_hooks.reboot_host();
}

void send_text_email_now(const str& recipients, const str& subject, const str& text) {
    // The slot also takes an attachment; this wrapper passes an empty one.
    if (web_action_hooks.send_text_email)
        web_action_hooks.send_text_email(recipients, subject, text, str_empty);
}

void email_cdr_report_of(int domain_id, const str& addresses, const str& format) {
    if (web_action_hooks.email_cdr_report)
        web_action_hooks.email_cdr_report(domain_id, addresses, format);
}

void restore_configuration_now(const str& archive) {
    // The slot returns a bool that is not passed on, so this function reports nothing about the
    // outcome.
    if (web_action_hooks.restore_configuration) web_action_hooks.restore_configuration(archive);
}

str dialplan_regex_of(const str& pattern) {
    return web_action_hooks.make_dialplan_regex ? web_action_hooks.make_dialplan_regex(pattern)
                                                : str_empty;
}

// An empty result does not stop dialplan_test, which puts "*" in its place; an empty pattern makes
// it skip the entry.
str dialplan_replacement_of(const str& replacement) {
    return web_action_hooks.make_dialplan_replacement
               ? web_action_hooks.make_dialplan_replacement(replacement)
               : str_empty;
}

void start_activesync_now(int domain_id, int account_id) {
    if (web_action_hooks.activesync_setup) web_action_hooks.activesync_setup(domain_id, account_id);
}

void sync_redirect_macs_now() {
    if (web_action_hooks.sync_redirect_macs) web_action_hooks.sync_redirect_macs();
}
