// Domain, trunk and list administration from the pages: domain settings,
// switching domains, aliases, logs, test and report e-mails, access
// entries, trunks, dial plans, button lists and address-book entries. Each
// touches only rows of the connection's domain. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct form_action;

void save_domain_form(form_action& a);
void go_to_domain(form_action& a);
void open_domain(form_action& a);
void delete_domain_alias_form(form_action& a);
void clear_memory_log(form_action& a);
void send_test_email(form_action& a);
void send_cdr_report(form_action& a);
void add_access_entry(form_action& a);
void delete_trunk_form(form_action& a);
void delete_trunk_by_value(form_action& a);
void reregister_trunk(form_action& a);
void set_trunk_rates(form_action& a);
void delete_adrbook_entry(form_action& a);
void delete_dial_plan_form(form_action& a);
void delete_dial_plan_entry_form(form_action& a);
void delete_button_list_form(form_action& a);
void copy_button_list_form(form_action& a);
// The first free name of "NAME (Copy)", "NAME (Copy 2)", ...
str button_list_copy_name(const str& name);
