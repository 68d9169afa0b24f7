// rest/system/session: who is logged in, login (password or challenge on a
// nonce this server issued, or a temporary password), temporary passwords
// by e-mail, the session's current domain, account and language, logout.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_system_session(http_connection& c, const str& method, const str& body, const str& host);
// A new session of the matching level, stored and bound to the connection;
// false (nothing stored, the refusal counted against the source) otherwise.
// A plain login carries the password; a challenge login the md5 of user,
// web password, nonce and time, with a nonce from rest_issue_nonce.
bool rest_login(http_connection& c, const str& user, const str& secret, const str& host,
                bool challenge, const str& nonce, const str& time);
bool rest_password_reset(http_connection& c, const str& address, const str& host);
// A fresh single-use nonce for the challenge login, valid for a few minutes.
str rest_issue_nonce(http_connection& c);

// The seconds a nonce lives, and by how much the challenge's time may
// differ from the clock.
const int rest_nonce_lifetime = 300;
const int rest_nonces_per_source = 16;
const int rest_nonces_total = 1024;
