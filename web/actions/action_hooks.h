// What the web actions need of the folders beside them (the e-mail notices
// of interfaces/). The control
// half's wiring in process/ fills the table; an unset slot does nothing.
#pragma once

struct web_action_hook_table {
    // The welcome e-mail of an account.
    void (*email_welcome)(int account_id);
};
extern web_action_hook_table web_action_hooks;

void send_welcome_email(int account_id);
