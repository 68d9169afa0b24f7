// The account model over the table store: domains with their names, accounts
// with their names, and the look-ups that the whole control half makes on
// them; also an extension's columns, a domain's columns and the zones of
// domains and accounts. Caller holds ctrl_run_mutex, as for every table.
#pragma once

#include <set>

#include "base/str.h"

struct table;
struct uri;

// The result of a look-up of account names: the account, then the
// user_alias row of the name found; both 0 when nothing was found or the
// account is disabled.
struct account_match {
    int account = 0;
    int alias = 0;
};

// The eleven account types, each the name of the typed table that holds the
// account's own settings.
extern const char* const account_types[11];

// Domains by name. find_domain lower-cases the name and falls back to the
// domain of the alias "localhost"; 0 for an empty name or when neither is
// known. find_domain_exact has no fall-back.
int find_domain(const str& name);
int find_domain_exact(const str& name);
str get_domain_name(int domain_id);
// The host part of an address; without one, the single name that every
// domain_alias row holds (empty when they differ or there is none).
str get_address_domain_name(const str& address);

// Accounts by name. find_account lower-cases the user name; the alias
// look-ups compare byte for byte. Disabled accounts are never found.
int find_account(int domain_id, const str& user);
int find_account_by_address(const str& address);
account_match find_account_alias(int domain_id, const str& user);
account_match find_account_alias_any_domain(const str& user);
account_match find_account_alias_by_address(const str& address);
// The account id as text when the name is an extension's (disabled ones
// included), else empty.
str find_extension_by_name(const str& domain_text, const str& user);

bool is_account_disabled(int account_id);
// The users row's domain; when that is empty or 0, the domain of the
// account's primary name, which is then stored into the row. 0 for account 0.
int get_account_domain(int account_id);
// The name of the account's primary alias; empty without a users row.
str get_account_user(int account_id);
// The extensions row of an extension account, else 0.
int get_extension_id(int account_id);
bool is_extension(int account_id);
bool is_attendant(int account_id);
bool is_callingcard(int account_id);
bool is_hunt(int account_id);
bool is_hoot(int account_id);
bool is_srvflag(int account_id);
bool is_ivrnode(int account_id);
bool is_acd(int account_id);
bool is_conference(int account_id);
bool is_orbit(int account_id);

// The enabled accounts whose column equals the value (both columns for the
// second form), ascending.
std::set<int> select_active_accounts(const str& column, const str& value);
std::set<int> select_active_accounts2(const str& column1, const str& value1, const str& column2,
                                      const str& value2);
bool leg_has_account_and_trunk(int leg_id);

// Whether a row of a table that carries a domain column belongs to the
// domain: the check an operation makes before it touches a row named by id.
bool row_in_domain(const table& t, int row_id, int domain_id);

// A column of the account's extensions row (the users row's id column);
// empty when the row or the column is missing.
str get_account_setting(int account_id, const str& column);
// A column of the domain's domains row; empty when missing.
str get_domain_setting(int domain_id, const str& column);

// The zone of a domain (its "tz" column), else the system's.
str get_domain_timezone(int domain_id);
// The zone of an account (its "tz" column), else its domain's.
str get_account_timezone(int account_id);

// Whether the selector is "t:" followed by a pattern that the user part of
// the URI matches, and the URI's host names the domain with that id.
bool match_domain_pattern(uri& address, const str& selector, int domain_id);
bool match_domain_pattern(const str& user, const str& host, const str& selector, int domain_id);
