// The account settings form, bulk column updates, account creation and
// outbound numbers from the form post. Caller holds ctrl_run_mutex.
#pragma once

struct form_action;

// "editaccount": the session account's settings page.
void save_account_form(form_action& a);
// "bulkupdate": one column on a range of the domain's accounts.
void bulk_update_accounts(form_action& a);
// "addacc": accounts from the creation form.
void add_accounts_form(form_action& a);
// "addob": outbound numbers of an account.
void add_outbound_numbers(form_action& a);

// Whether a user may change the column of an own account (the personal
// settings: forwarding, mailbox, e-mail, presence and passwords).
bool is_user_setting(const char* column);
