// Music-on-hold sources and uploaded audio files from the administration
// pages, and calls ended from the list of active calls. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

// Fields "name", "type", "file", "domain", "upload" and "moh" (the row
// edited; empty or 0 for a new one).
void save_moh_form(http_session& session, const str_map& fields);
// Fields "atype", "desc", "domain", "upload" and "audio".
void save_audio_form(http_session& session, const str_map& fields);
// Ends the call through its handler (agent queue, hunt group, mailbox) or
// with 486 "Busy Here".
void clear_call_object(int32_t call);
// A name for a file inside one folder: not empty, no "/", "\\" or "..".
bool is_plain_file_name(const str& name);
