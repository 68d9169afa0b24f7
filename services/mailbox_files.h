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
