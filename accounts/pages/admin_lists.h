// Administration lists of the pages: phone MAC addresses, all registrations,
// custom page templates, a column dump of any table, memory-pool classes,
// the registered phones of a domain, scheduled conferences, numbers that
// begin with "+" and an account's outbound dialling list. Every cell taken
// from a table is escaped for where it stands. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"

// The most rows a column dump writes.
const int column_dump_limit = 1000;

str mac_list_rows(int domain_id);
str registration_rows();
str custom_template_rows(bool domain_templates, bool account_templates, int domain_id,
                         int account_id, const str& language);
// Positions count from 1; enciphered, password and PIN columns show
// "********".
str column_dump_rows(const str& table_name, const str& column, int first, int count);
str memory_bucket_rows(int first, int last);
// The unexpired REGISTER bindings of the domain's enabled extensions.
int count_registered_extensions(int domain_id);
// The same for every domain in one pass, with each domain's enabled
// accounts: domain id to {accounts, bindings}; a domain without accounts is
// missing.
struct domain_account_figures {
    int accounts = 0;
    int registered = 0;
};
std::map<int, domain_account_figures> count_domain_accounts();
// The same, counted again only when the accounts, bindings or binding
// index changed since, or a binding it counted has expired; the generation
// grows with every new count.
const std::map<int, domain_account_figures>& cached_domain_accounts(uint64_t* generation = nullptr);
// "month/day/year hh:mm:ss" of a time in seconds in the zone, as the
// conference lists show a schedule's times.
str month_day_year(uint32_t seconds, const str& zone);
str conference_schedule_rows(int domain_id, int account_id);
str global_number_rows();
str outbound_rows(const str& table_name, int account_id, int domain_id);
