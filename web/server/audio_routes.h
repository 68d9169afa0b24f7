// The audio the pages play in the browser: voicemail messages, recordings,
// prompts, music on hold and recorded names, by "audio.wav", "message.wav",
// "playback.wav" and "playrec.wav". Every path comes from a row or a prompt
// routine and is opened only inside its folder. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

struct http_connection;
struct http_session;

// Whether a stored path may be opened: a relative name without "..", inside
// recordings/, audio_moh/ or an audio_<language or domain>/ prompt folder,
// its links resolved. False for a missing file.
bool is_playable_path(const str& path);
// Whether the session may hear the recording of that recs row (the rule
// of "audio.wav" type "recording").
bool may_hear_recording(const http_session& s, int32_t row);
// Answers the four paths for a logged-in session: the file as 16-bit PCM
// WAV, or 404. False (not answered) for a session that is not logged in,
// which goes on to the login flow.
bool handle_audio_route(http_connection& c, const str& path);
// The file's bytes as 16-bit PCM WAV; empty when it is none.
str playable_wav(const str& path);
