// The system settings page and the administrator lists. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

void save_system_settings_form(const str_map& fields, http_session& session);
// The administrators of the domain (0: the system's) from the numbered
// fields "admin_name", "admin_pass", "admin_email" and "admin_phone".
void save_admins_form(const str_map& fields, int domain_id);
