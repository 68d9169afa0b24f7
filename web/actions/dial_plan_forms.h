// The dial plan and trunk pages' saves: a dial plan's name, flag and
// entries, and a trunk's settings as text, each only in the session's
// domain. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

void save_dial_plan_form(http_session& session, const str_map& fields, bool administrator);
void save_trunk_form(http_session& session, const str_map& fields);
