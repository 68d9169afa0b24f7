// The account actions of the web account lists: reboot or resynchronise an
// account's phones, disable or enable an account. Caller holds
// ctrl_run_mutex.
#pragma once

void reboot_account_phones(int account_id);
void resync_account_phones(int account_id);
void disable_account(int account_id);
void enable_account(int account_id);
