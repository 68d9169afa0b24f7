// A domain's extensions as places: the emergency location of each with the
// ones it may choose, and the hotel-room commands that a property-management
// system sends. Caller holds ctrl_run_mutex.
#pragma once

#include "base/json.h"
#include "base/str.h"

struct form_session;
struct http_connection;

void rest_domain_location(http_connection& c, int domain_id, const str& method, const str& body);
void rest_domain_room(http_connection& c, int domain_id, const str& method, const str& body,
                      const str& room, const str& command);
// The "parameters" of a check-in or check-out: names, e-mail address, dial
// plan, credit and phone reloads; each error object is appended to errors
// (joined by ",").
void apply_room_parameters(int account_id, const form_session& session, const json& body,
                           str& errors);
