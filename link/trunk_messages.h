// Builders of the messages the server half's trunks send to the control
// half; every value is XML-escaped.
#pragma once

#include "base/str.h"

// TrunkStatus: the trunk's name, the status code and reason phrase of a
// final REGISTER response, the Minor text and the statistics Report (each
// of the last two only when not empty).
void srv_post_trunk_status(const str& trunk, const str& message, const str& minor,
                           const str& report);
