// Actions on the rows ticked in a list page: accounts, trunks, address-book
// entries, dial plans, domains, messages, recordings and outbound numbers.
// The caller has checked the right to act; each action skips what is not of
// the domain or account given. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

// "accounts", "trunks", "adrbooks" or "dialplans" with "delete_selected",
// "enable_selected" or "disable_selected"; anything else does nothing.
void selected_rows_action(int domain_id, const str& kind, const str& word, const str_map& args);
// One of the account actions on the names of "accounts"; an unknown word
// does nothing.
void account_action(http_connection& c, int domain_id, const str& word);

void delete_selected_accounts(int domain_id, const str_map& args);
void reboot_selected_accounts(int domain_id, const str_map& args);
void disable_selected_accounts(int domain_id, const str_map& args);
void enable_selected_accounts(int domain_id, const str_map& args);
void delete_selected_trunks(int domain_id, const str_map& args);
void disable_selected_trunks(int domain_id, const str_map& args);
void enable_selected_trunks(int domain_id, const str_map& args);
void delete_selected_adrbook(const str_map& args, const str& domain_text);
void set_selected_adrbook_type(const str_map& args, const str& domain_text, const str& type);
void clear_selected_registrations(int domain_id, const str_map& args);
void remove_selected_cellphone(int domain_id, http_session& session, const str_map& args);
void remove_selected_email(int domain_id, http_session& session, const str_map& args);
void remove_selected_mac(int domain_id, http_session& session, const str_map& args);
void delete_selected_messages(const str_map& args, const str& domain_text, int account_id);
void delete_selected_recordings(const str_map& args, const str& domain_text, int account_id,
                                bool domain_admin);
void delete_selected_outbounds(const str_map& args, const str& domain_text, int account_id);
void reset_selected_outbounds(const str_map& args, const str& domain_text, int account_id);
void delete_selected_dialplans(const str_map& args, const str& domain_text);
void delete_selected_domains(const str_map& args);
// Opens the extension for plug and play for the minutes (a "*" MAC when it
// has none).
void open_account_pnp(int account_id, int minutes, http_session& session);

// The row id a selection box's name carries: its second underscore-separated
// field, 0 when there is none.
int selected_row_id(const str& argument_name);
