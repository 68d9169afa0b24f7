// The control half's messages to the registrar: its policy and answers
// (SetRegisterPolicy, RegisterResponse), the requests it has the registrar
// send (SendNotify, SendMessage) and password changes (SetPassword).
#pragma once

#include "base/str.h"

struct link_message;

// Each handler reads its element from the record, every value unescaped.
// Caller holds srv_run_mutex.
void soap_register_policy_set(const link_message& message);
void soap_register_response(const link_message& message);
void soap_send_notify(const link_message& message);
void soap_send_message(const link_message& message);
void soap_set_password(const link_message& message);
