// Links that act for an account without a login page: "remote_call.htm"
// (click-to-dial, by session, password or signed link), "call_state.htm"
// (an account busy on another system) and "playpage.wav" (paging). Caller
// holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

// The seconds a signed link stays good after its "time", and how far ahead
// of the clock its "time" may lie.
const int signed_link_lifetime = 7200;
const int signed_link_lead = 60;

// Whether a request comes from a page of this server: Sec-Fetch-Site
// "same-origin" or "none", or, without that header, an Origin or Referer
// naming the request's Host.
bool is_same_site_request(const http_connection& c);
// Answers one of the three paths; every outcome leaves the connection
// without a session id.
void handle_call_link(http_connection& c, const str& path);
// Forgets the signed links already used (tests).
void clear_used_links();
