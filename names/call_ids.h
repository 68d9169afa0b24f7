// The Call-IDs of the calls the system places, from either half.
#pragma once

#include "base/str.h"

// 16 hex digits from the kernel's generator, "@" and this host's name.
str make_call_id();
