// Phone button lists (a named set of keys of a domain, or an account's
// personal one), which list a phone shows, the text record of each key, and
// its delivery to the phones as "application/x-buttons" messages. Caller
// holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

struct button_record;

// The list the account uses, as a `button_lists` row id (0: none): its own
// personal list, else its extension's `profile`, else, when the name is not
// empty, the list of the account's domain of exactly that name that is no
// other account's personal list. The REST user list and the template
// commands pass an empty name, provisioning the phone's model name.
int find_button_list(int account_id, const str& name);
// A new empty list of the domain; its row id, 0 for domain 0 or a full
// table.
int add_button_list(int domain_id, const str& name);
// A copy of the list with every key (but the provisioning `prefix`) under the
// new name, in the source's domain; its row id, 0 when the source is 0 or
// gone. Deleting a list is delete_button_list (calls/account_notices.h).
int copy_button_list(int list_id, const str& new_name);
// Every registration row of the account shows the list (0: none).
void set_registration_buttons(int account_id, int list_id);

// The record of one key as the formatting account sees it; empty for a
// type without record ("none", "prefix", an unknown word).
str format_button_state(int32_t button, int account_id);
// "k=" and the key number, then each set field as letter=value, every line
// ended by CR LF, and an empty line; a CR or LF inside a value becomes a
// blank, so no value starts a field of its own.
str format_button_record(const str& key, const button_record& r);
// The records of all keys of the registration's list that its account may
// see, as one message to that registration.
void send_button_list(int32_t registration);
// One key's record to every registration that shows its list; a quiet key
// ("none", "speed") only when forced.
void update_button(int32_t button, bool forced);
// The keys whose record depends on the phone showing them ("dnd", "login",
// "redirect", "cell"), and those an ordinary refresh skips.
bool is_per_watcher_button_type(const str& type);
bool is_quiet_button_type(const str& type);

// The keys that show the account's state, after a change of its calls,
// registrations or presence, and for an extension the "cell" keys of its
// phones' lists; forced when the change came with a registration.
void refresh_account_buttons(int account_id, bool forced);
// The account's own-state keys of that kind ("dnd", "login", "redirect",
// "mwi") to each phone of the account that shows them.
void send_watched_buttons(int account_id, const str& word);
