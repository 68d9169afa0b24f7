// Phone button profiles saved from the pages: the keys of one profile, the
// profile an account uses, the accounts the keys watch, and the phones told
// that their keys changed. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

void save_button_profile(http_session& session, const str_map& fields);
void choose_button_profile(http_session& session, const str_map& fields);
// The watched account of every key of the domain's profiles, anew.
void update_button_users(int domain_id);
// Each REGISTER binding of the account gets its button states and a
// "check-sync;reboot=false" NOTIFY.
void notify_buttons_changed(int account_id);
