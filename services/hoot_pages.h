// Stored pages of the paging groups: the page messages (`messages` rows of
// type "page" owned by the group, their `new` the queue state), their
// replay one at a time per group on a call object without a caller, the
// web's hoot requests and stop, the administrators' notice of a failed
// replay, and the page helpers of the group's stored file
// "recordings/pag<id>.wav". Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// Page messages waiting for their replay, per group: a hoot request or a
// recording beyond them is refused.
const int max_queued_pages = 20;

// Starts the replay of the group's next queued page unless a replay of the
// group runs (a call object other than `disregard`).
void play_pending_page(int group, int32_t disregard);
// The web stops the running replay of the group; the message is erased at
// the next queue run.
void stop_paging(int group, int32_t message);
// A web user plays a stored file to the paging group the name gives in the
// domain.
void handle_hoot_request(int account, int domain, const str& group_name, const str& file);
// What the file text of a hoot request names: the digits of an
// `audiofiles` row of the domain (or of the system) whose file exists,
// giving its path; or an extension of one to five lower-case letters and
// digits for the new page message's own file "recordings/msg<id>.<ext>".
// False for anything else.
bool hoot_request_file(int domain, const str& text, str& stored_path, str& extension);
// A replay failed. A page message's first failure keeps it for one more
// try; after that, and for a static page (message 0), the administrators
// get "Page playback failed" and the message is erased.
void report_page_failure(int domain, int32_t message);
// The number of the group's page messages that wait or are being recorded.
int count_queued_pages(int group);

// The page helpers of the group's stored file; only the variable name
// "wavfile" names it, every other name gives the empty text or does
// nothing.
str hoot_wav_file(int account);
str hoot_wav_path(int account, const str& name);
str hoot_wav_if_exists(int account, const str& name, const str& page);
str hoot_wav_html(int account, const str& name, const str& page);
void delete_hoot_wav(int account, const str& name);
