// The domain lists of the system administrator's pages: the domain table
// with its totals, the select that switches to another domain, and the same
// list as JSON. Caller holds ctrl_run_mutex; the callers check the session.
#pragma once

#include "base/str.h"

// One row per domain name (alias order), each with its domain's active
// accounts and registered extensions, then the totals rows, which count a
// domain once however many names it has. The links go to switch_page
// ("?gotodomain=") and edit_page ("?domainedit="); total_label is the
// translated "total".
str format_domain_table_rows(const str& switch_page, const str& edit_page, const str& total_label);
// An empty row and a totals row of six cells each.
str format_domain_totals(int domains, int accounts, int registered, const str& total_label);
// Every domain with its names, country, extension, account and
// registration counts; "[]" without domains.
str format_domains_json();
// A select of the other domains' primary names; empty unless there are at
// least two domains.
str format_other_domains_select(const str& switch_page, int current_domain);
