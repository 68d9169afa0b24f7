// Single accounts and audio files: the typed rows of auto attendants and
// IVR nodes, an attendant's uploaded prompts, the WAV file of a music-on-hold
// source or an uploaded audio file, and an extension's voicemail messages.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_attendant_settings(http_connection& c, int account_id, const str& method,
                             const str& body);
void rest_ivrnode_settings(http_connection& c, int account_id, const str& method,
                           const str& body);
void rest_attendant_wave(http_connection& c, int account_id, const str& key, const str& method,
                         const str& body);
void rest_system_wave(http_connection& c, const str& method, const str& kind, const str& id,
                      const str& body);
void rest_user_messages(http_connection& c, int account_id, const str& method, const str& body);
