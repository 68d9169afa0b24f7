// A time zone's offset and daylight-saving rule in the shapes phones of
// different makers want, and the zone's further elements ("ampm").
#pragma once

#include "base/str.h"

// The value of the parameter text (what a template wrote after "tz") for
// the zone of the time-zone table; empty for an unknown zone. The device's
// address (raw bytes) serves "ntp-adr" only. Any thread.
str get_parameter(const str& zone_name, const str& parameter, const str& device);
