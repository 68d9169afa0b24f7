// The control half's messages to the registrar: its policy and answers
// (SetRegisterPolicy, RegisterResponse), the requests it has the registrar
// send (SendNotify, SendMessage) and password changes (SetPassword).
#pragma once

#include "base/str.h"

// Each handler takes the raw content of its element and reads every value
// unescaped. Caller holds srv_run_mutex.
void soap_register_policy_set(const str& content);
void soap_register_response(const str& content);
void soap_send_notify(const str& content);
void soap_send_message(const str& content);
void soap_set_password(const str& content);
