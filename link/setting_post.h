// Settings forwarded from the control half to the server half's copy.
#pragma once

#include <utility>
#include <vector>

#include "base/str.h"

void ctrl_post_setting(const str& name, const str& value);

// Every setting posted so far, in order, until the internal link carries them.
extern std::vector<std::pair<str, str>> posted_settings;
