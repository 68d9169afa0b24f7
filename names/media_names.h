// Checks on the media and recording file names that cross between the
// halves: both the control half, which writes them into its messages, and
// the server half, which opens the files, refuse a name that leaves the
// media folders.
#pragma once

#include "base/str.h"

// Whether a media or recording file name stays inside the media folders:
// not absolute and without a ".." step. Empty names pass.
bool media_name_allowed(const str& name);
// The items of a play list that stay inside the media folders; the others
// are logged and left out.
str allowed_play_list(const str& list);
