// The files of an extension besides its messages: the recorded name, the
// own ringback tone, the personal greetings and the picture, all under
// recordings/.
#pragma once

#include "base/str.h"

str recorded_name_file(int account);
str ringback_file(int account);
// Empty for a key that is no safe file name part.
str personal_greeting_file(int account, const str& key);
// The picture under recordings/ that the account's `picture` links to in
// the system's own images, as a base name; empty for any other link and for
// a name that leaves the folder.
str picture_file(int account);

// The file of a kind ("personal" and a number, "name", "ringback") for the
// "playback.wav" download; empty for any other kind.
str extension_wav_path(int account, const str& kind);
// An uploaded file of the kind, stored when it is an 8 kHz mono PCM or GSM
// WAV file; the kind "greeting" chooses the greeting callers hear (0 the
// name greeting, 1 to 5 a recorded one, 9 the standard one).
void upload_extension_wav(int account, const str& kind, const str& value);
// Removes the file of the kind ("picture" too) and the settings naming it.
void delete_extension_file(int account, const str& kind);
// The play and delete links of an existing file of the kind for the page;
// empty without a file.
str extension_wav_html(int account, const str& kind, const str& page);
str extension_wav_if_exists(int account, const str& kind);
str picture_if_exists(int account, const str& kind);
str picture_html(int account, const str& kind, const str& page);
