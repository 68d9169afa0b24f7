// Removal of the files that table cells name. A cell is outside input (a
// form, an import, an old row file), so a file is removed only when its path
// lies inside the folder that owns such files: relative, below that folder,
// with no ".." step.
#pragma once

#include "base/str.h"

// The folder of account recordings, prompts, greetings and messages.
extern const char* const recordings_folder;  // "recordings/"
// The folder of music-on-hold files named without a folder.
extern const char* const moh_folder;  // "audio_moh/"

bool is_path_inside(const str& path, const char* folder);
// Removes the file when it lies inside the folder; a path outside it is
// refused with a log line and the file stays. With quiet, a file that cannot
// be removed is skipped without a log line.
void remove_owned_file(const str& path, const char* folder, bool quiet);
