// CRM connector: for a call of an extension with CRM settings, a SOAP login
// to the CRM service, a REST query of its contacts by the other party's
// number, a call task for the first contact found, and the query answer
// pushed to the account's browsers as "crmcontact". Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"
#include "net/web_client.h"

struct crm_object {
    str domain_id;
    str account_id;
    str user;
    str password;
    str server;
    str session_id;
    str number;
    str description;
    str direction;
    str duration;
    str cmc;
    str instance_url;
    uint32_t marker = 0;
    bool call_ended = false;
    // Which trigger of the account this record belongs to: every trigger
    // runs its own chain of requests under "domain:account:serial".
    uint32_t serial = 0;
};

const uint32_t crm_valid_marker = 123456;
// Chains running at once for one account and in all; a trigger beyond
// either is dropped with a log line.
const int crm_max_chains_per_account = 16;
const int crm_max_chains = 4096;

// The records of the running chains by their request key.
extern std::map<str, crm_object, str_less_fn> crm_objects;

void crm_set_marker(crm_object& o);
bool crm_object_is_valid(const crm_object& o);
// The request key of the record: "domain:account:serial".
str crm_request_key(const crm_object& o);
// Stores a copy of the record under its key and returns the key.
str update_object(const crm_object& o);
// A copy of the record under the key; an empty, not valid one when none.
crm_object get_crm_object(const str& key);

// The hook of the call segments and the browser's "add-to-crm": starts a
// new chain (final: the end of a call, which logs in and stops there).
void crm_call_report(const str& key, const str& domain, const str& account, const str& user,
                     const str& password, const str& address, const str& party,
                     const str& description, const str& direction, const str& talk, const str& cmc,
                     bool final);
void crm_login(crm_object& o, const str& domain_id, const str& account_id, const str& user,
               const str& password, const str& server, const str& number, const str& description,
               const str& direction, const str& duration, const str& cmc, bool call_ended);
void crm_find_contact(crm_object& o);
void crm_log_call(crm_object& o, const str& body);

// The login's SOAP body, and the query's path with its "q" parameter.
str crm_login_body(const crm_object& o);
str crm_contact_query_path(const crm_object& o);

void on_crm_login(const str& tag, const str& address, const str& upload, int code, const str& body,
                  const http_header_list& headers);
void on_crm_contact(const str& tag, const str& address, const str& upload, int code,
                    const str& body, const http_header_list& headers);
void on_crm_task(const str& tag, const str& address, const str& upload, int code, const str& body,
                 const http_header_list& headers);

// Ends every running chain of the account.
void crm_drop_account(int account_id);
