// The tests with which the form actions decide whether an action was asked
// for and whether the session may run it. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

// The field, or the field with ".x" appended (an image button's click
// position), is present with a non-empty value.
bool form_button_pressed(const str_map& fields, const char* name);
// The request holds the field with a non-empty value; ".x" does not count.
bool form_has_value(const http_connection& c, const char* name);
// A session of level 0 or 1.
bool has_admin_level(const http_connection& c);
// Administrator level, or a domain administrator while the setting
// (trunk_dom_admin, dp_dom_admin, ac_dom_admin) is not "false".
bool may_change_trunks(const http_connection& c);
bool may_change_dial_plans(const http_connection& c);
bool may_act_on_accounts(const http_connection& c);
// Administrator level, or level 2 or 3 while ac_dom_admin is not "false":
// the actions that keep users to rows of their own account.
bool may_act_on_own_rows(const http_connection& c);
// A session that may administer the connection's domain.
bool may_administer_connection_domain(const http_connection& c);
// Writing server files from a form or a template is never carried out.
bool file_access_enabled(const http_connection& c, const str& path);
// Called after a form action changed tables.
void on_data_changed();
