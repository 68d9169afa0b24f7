// An agent group's own prompt recordings: the files named by the group's
// "wavfile0" to "wavfile9" columns, kept under recordings/. Only a key of
// "wavfile" and decimal digits names a file. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

bool is_acd_wav_key(const str& key);
// "recordings/acd%s_%d.wav" with the prompt number and the group account.
str acd_wav_file(int group, const str& number);
// The file of a valid key whether or not it exists, else empty.
str acd_wav_path(int group, const str& key);
// The file of a valid key when it is present (not empty), else empty.
str acd_wav_if_exists(int group, const str& key);
// The player and delete link for the page, else empty.
str acd_wav_html(int group, const str& key, const str& page);
// Removes the file, drops the server half's cached copy and clears the
// group's column.
void delete_acd_wav(int group, const str& key);
