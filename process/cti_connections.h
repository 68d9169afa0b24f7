// What the CTI server reaches of the web server: its connections by number
// and the session map, for the CTI hook table the control half's wiring
// fills. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "interfaces/cti/cti_hooks.h"

struct adr_port;
struct http_connection;

bool cti_send(int connection, const str& bytes);
str cti_connection_session(int connection);
void cti_set_connection_session(int connection, const str& session_id);
int cti_connection_domain(int connection);
bool cti_connection_peer(int connection, adr_port& peer);
void cti_hold_output(int connection, int seconds);
void cti_create_session(const str& session_id, int level, const str_map& variables);
void cti_erase_session(const str& session_id);
// The web server's CSTA message handed to the dispatch.
bool cti_csta_request(http_connection& c, const str& header, const str& xml);
