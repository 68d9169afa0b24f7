// The answers of "ajax.htm": existence checks, suggestions while typing,
// account ids and types, the dial plan test, and the page editor's loads.
// Every text in an answer is XML-escaped. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

str ajax_verify_agents(const str& list, int domain_id);
str ajax_verify_extension(const str& name, int domain_id);
str ajax_verify_service_flag(const str& name, int domain_id);
// Prefix suggestions: "extensions", "attendants", "srvflags", "conferences"
// or "ivrnodes".
str ajax_suggest_type(const char* type, const str& typed, int domain_id);
str ajax_suggest_speed(const str& typed, int domain_id);
str ajax_suggest_adrbook(const str& typed, int domain_id, int own_account);
str ajax_suggest_accounts(const str& typed, int domain_id);
str ajax_get_user_id(int domain_id, const str& user);
str ajax_get_user_type(int domain_id, const str& user);
// The first entry of the plan that rewrites the number: output, trunk, pref.
str dialplan_test(int domain_id, const str& plan_name, const str& number);
// The page editor: a template, a page's translations, and their save.
str load_template(int domain_id, int user_id, const str& page, bool default_copy, int level,
                  int session_domain, bool remove);
str load_translation(const str& page, bool default_copy, const str& language, int level);
void save_translation_form(const str& content, const str& page, const str& language);
