// rest/system/status: the status page's figures, its five charts as BMP
// pictures and the chart scales. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

void rest_system_status(http_connection& c, const str& method, const str& body, const str& item);
// The traffic scale: the busiest 6-minute slot's count per second with one
// decimal, rounded to the nearest tenth ("10.0" for 3600).
str traffic_limit_text(int slot_maximum);
// "%d%%" of the available share of the blocks; empty without blocks.
str free_share_text(uint64_t available, uint64_t total);
