// Login sessions of browsers and CTI clients: the session map keyed by the
// id of the "session" cookie, levels, variables, expiry, and the admission
// tests the dispatcher uses (login name completion, SOAP trust). Caller
// holds ctrl_run_mutex.
#pragma once

#include <map>

#include "base/str.h"
#include "base/timer.h"
#include "net/ip_address.h"
#include "web/server/http_connection.h"

enum session_levels {
    level_administrator = 0,  // the built-in administrator
    level_admin = 1,          // an entry of the admins table
    level_domain = 2,
    level_user = 3,
    level_login = 4,  // nobody logged in
};

struct http_session {
    int session_level = level_login;
    int admin_row = 0;
    str session_page;
    str_map session_variables;
    str_map session_arguments;
    timeout expiry_timer;
    int min_lifetime = 0;  // seconds; lower bound of later expiry delays
};

extern std::map<str, http_session, str_less_fn> session_map;

// The length of a session id (random_token from the kernel's generator).
const int session_id_length = 20;

int http_sessions_size();
bool session_exists(const str& key);
// The stored session, or a fresh empty one (level 4) for an unknown key;
// what is written into the empty one is lost at the next miss.
http_session& get_session(const str& key);
void set_session_id(http_connection& c, const str& key);
bool is_admin_session(const str& key);
bool is_domain_admin_session(const str& key);
bool may_access_domain(const http_session& s, int domain_id);
// Fits "lang", arms the expiry, sets "ipadr", stores a copy under id and
// binds the connection to it.
void store_session(http_connection& c, http_session& s, const str& id);
// Records the source's success, sets the level (1 with an admin row, else 0)
// and the language; returns "reg_link".
str create_admin_session(http_connection& c, http_session& s, const str& language, int admin_row);
void refresh_session(http_connection& c);
void refresh_session_of(http_connection& c, const str& key);
// The expiry callback; also the logout.
void remove_session(const str& id);
const char* session_level_name(int level);
// The "session" cookie value of a request head, cut before the first '-'.
str session_cookie_of(const str& head);
// The same from the value of a Cookie header.
str session_of_cookies(const str& cookies);
// The cookie line that hands a session id to the browser.
str session_cookie(const str& id, bool tls);

str complete_login_name(const str& name, const str& host);
// The weight of a refused authentication; every refusal counts fully.
int get_dos_score(const str& host);
// Address entries of soap_trusted_ip admit the peer address; entries of the
// form user:password admit only Basic credentials equal to them, sent over
// TLS or from the loopback address. Other entries match nothing.
bool is_trusted_soap_client(const ip_adr& peer, const str& authorization, bool tls);
// The peer address as text, IPv6 in brackets.
str peer_ip_text(const http_connection& c);
