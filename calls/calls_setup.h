// The link's events in call control's terms, for the entries of the link's
// hook table that call control answers: each record made into call
// control's request or response. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

struct dialog_request_record;
struct dialog_response_record;
struct refer_request_record;

void on_dialog_dtmf(const str& call_id, char key);
void on_dialog_response(const dialog_response_record& r);
void on_get_dialog_policy(const dialog_request_record& r);
void on_get_dialog_state(const dialog_request_record& r);
void on_dialog_refer(const refer_request_record& r);
// An instant message between two accounts, relayed at once.
void relay_instant_message(int32_t from, int32_t to, const str& body, const str& type,
                           const str& subject);
