// The control half's registrar and messaging messages to the server half:
// the answers to its registration requests, notifications, instant
// messages, pushed passwords and presence of Lync users. Each writer posts
// one message and returns at once. Caller holds ctrl_run_mutex.
#pragma once

#include <utility>
#include <vector>

#include "base/str.h"

// SetRegisterPolicy: the answer to GetRegisterPolicy. Found: the
// credentials, trusted addresses and domain follow; not found: "Found"
// "false" alone, and the server half keeps what it had.
void ctrl_post_set_register_policy(bool found, int domain, const str& call_id, const str& trusted,
                                   const str& realm, const str& username, const str& password);
// RegisterResponse: the answer to RegisterRequest (code, reason phrase and
// the granted expiry in seconds).
void ctrl_post_register_response(const str& call_id, unsigned cseq, int code, const str& reason,
                                 int expires);
// SendNotify: a NOTIFY in the registration's subscription dialog.
void ctrl_post_send_notify(const str& call_id, const str& event, const str& type,
                           const str& body);
// SendMessage: one request (MESSAGE or another method) to each registration
// of ids, with extra header lines (name, value).
void ctrl_post_send_message(const std::vector<str>& ids, const str& method, const str& from,
                            const str& to, const str& call_id, const str& type, const str& body,
                            const std::vector<std::pair<str, str>>& headers);
// SetPassword: the account's new password for the registration.
void ctrl_post_set_password(const str& call_id, const str& password);
// LyncUpdate: the presence record of a Lync user; calls above 0 shows the
// user on the phone.
void ctrl_post_lync_update(int domain, const str& display_name, const str& username,
                           const str& auth_name, const str& password, const str& address,
                           const str& uuid, bool calls);
