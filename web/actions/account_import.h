// Accounts created from the creation form (one extension, a list of names,
// an import) or changed from a delimited text, and one address-book entry
// saved. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

// The inputs of the account creation form.
struct account_inputs {
    str extension_names;  // names of one extension joined by "/"
    str account_names;    // accounts separated by blanks, names by "/"
    str type;             // "extensions", empty for an import, "modify", another type
    str first_name;
    str last_name;
    str password;
    str web_pass;
    str mb_pin;
    str cell;
    str email;
    str mac;
    str pnp;  // "temp", "perm" or empty
    str dial_plan;
    str location;
    str import_text;
    str change_text;
};

// Creates accounts in the connection's domain, acting for the session.
void add_accounts(http_connection& c, http_session& actor, const account_inputs& in);
// One account per line after the header; the number created. The session
// gives the domain ("domain") and the rights.
int import_accounts_csv(const str& text, http_session& session);
// Changes the named accounts of the session's domain, one or more per line.
void modify_accounts_csv(const str& text, http_session& session);
// A personal (shared false) or domain-wide entry; an entry id of 0 makes a
// new one.
void save_adrbook_entry(http_connection& c, int domain_id, bool shared, const str& entry_id,
                        const str& number, const str& mobile, const str& first, const str& name,
                        const str& type, const str& cmc, const str& comment, const str& speed);
