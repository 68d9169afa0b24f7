// A domain's own log thresholds and memory-log length, from the text of its
// log_level column ("length=200 sip=7 app=5").
#pragma once

#include "base/str.h"

void set_domain_log_levels(int domain_id, const str& text);
// One line to the system log and, for a domain above 0, to the domain's log,
// each when its threshold allows the level.
void log_with_domain(int category, int level, int domain_id, const str& text);
