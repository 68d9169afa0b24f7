// The form post: one named action of a page's form or query arguments, run
// when the session may, then the page served as for a GET. Caller holds
// ctrl_run_mutex.
#pragma once

#include "accounts/form_session.h"
#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

// What an action works with: the connection, its session and arguments, the
// connection's domain and the session's account ("id").
struct form_action {
    http_connection& c;
    http_session& session;
    str_map& args;
    int domain;
    int account;
    bool answered = false;  // the action sent the answer itself

    str arg(const char* name) const;
};

// Runs the first action word present and allowed, then serves the page (the
// session variable "reg_link" for an empty page) unless the action answered.
void post_file(http_connection& c, const str& page);

// The account operations' view of a session, and its variables written back.
form_session account_form_session(const http_session& s);
void take_form_variables(http_session& s, const form_session& f);

// A refused action: a WEBSERVER line for the system log and the domain's.
void log_refused_action(const form_action& a, const char* word, const char* why);
