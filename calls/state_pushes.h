// The JSON state of accounts ("user-state") and of a domain's calls
// ("call-state") for the web interface's websocket clients and the domain's
// notification URLs, and the short per-account state text that these, the
// account-state NOTIFY and the extension information share. Caller holds
// ctrl_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"
#include "net/web_client.h"

// A websocket client of the web interface as the pushes see it.
struct websocket_client {
    int connection = 0;
    int account = 0;        // of the connection's login; 0 when it names none
    int domain = 0;         // likewise
    int login_account = 0;  // the login's "id"
    str watch;              // "accounts" after get-users, "calls" after get-calls
};

// The web layer's side, filled by the control half's wiring; unset: no
// websocket clients.
struct state_push_hook_table {
    // The websocket connections in connection id order.
    std::vector<websocket_client> (*websocket_clients)();
    // One text frame to the connection.
    void (*websocket_send_text)(int connection, const str& text);
};

extern state_push_hook_table state_push_hooks;

// The account's call code, registration and do-not-disturb (extensions) or
// the calls it serves (groups, flags, attendants, rooms, orbits), as JSON
// members (json true) or XML elements.
str format_extension_state(int account, bool json);
str format_service_calls(int account, const str& type, bool json);
str format_user_state_json(int account);
// Domain 0: every call object; account 0: all of the domain's, else those
// in which the account has a leg.
str format_call_state_json(int domain, int account);

void push_user_state(int account, int domain);
void push_call_state(int domain);
// The completion of every POST of the pushes: the reply is not looked at.
void ignore_web_reply(const str& tag, const str& address, const str& upload_file, int code,
                      const str& body, const http_header_list& headers);
