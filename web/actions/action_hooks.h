// What the web actions need of the folders beside them (the e-mail notices
// of interfaces/) and of the media code that the control half does not
// include (the WAV file check). The control
// half's wiring in process/ fills the table; an unset slot does nothing.
#pragma once

#include "base/str.h"

struct web_action_hook_table {
    // The welcome e-mail of an account.
    void (*email_welcome)(int account_id);
    // A mono 8 kHz PCM or GSM WAV file whose chunks lie inside it.
    bool (*is_valid_wav)(const str& bytes);
    // A plain text e-mail, and a domain's call record report.
    void (*send_text_email)(const str& recipients, const str& subject, const str& text,
                            const str& attachment);
    void (*email_cdr_report)(int domain_id, const str& addresses, const str& format);
    // A dial plan entry's pattern as a regular expression and its
    // replacement as a rule target (the dial plans' own forms).
    str (*make_dialplan_regex)(const str& pattern);
    str (*make_dialplan_replacement)(const str& replacement);
    // The configuration restored from a backup archive.
    bool (*restore_configuration)(const str& archive);
    // The platform's disk flush and host restart (false: refused).
    void (*sync_disks)();
    bool (*reboot_host)();
    // Registers every MAC of the macs table with the redirection services.
    void (*sync_redirect_macs)();
    // An extension's saved ActiveSync settings taken up by its connector.
    void (*activesync_setup)(int domain_id, int account_id);
};
extern web_action_hook_table web_action_hooks;

void send_welcome_email(int account_id);
// Unset: no file passes.
bool is_valid_wav_file(const str& bytes);
// Unset: nothing is sent.
void send_text_email_now(const str& recipients, const str& subject, const str& text);
void email_cdr_report_of(int domain_id, const str& addresses, const str& format);
// Unset: empty, so that no entry is tried.
str dialplan_regex_of(const str& pattern);
str dialplan_replacement_of(const str& replacement);
// Unset: nothing is sent.
void sync_redirect_macs_now();
// Unset: nothing is started.
void start_activesync_now(int domain_id, int account_id);
// Unset: nothing is restored.
void restore_configuration_now(const str& archive);
// Unset: nothing is flushed, and a reboot is refused.
void sync_disks_now();
bool reboot_host_now();
