// The caller identity that the phones of a group's members show: the
// caller's name-addr with the group's name, the dialable number, the
// call's client matter code or a display template, by the group's mode.
// Shared by the hunt groups and the agent groups. The member calls of a
// hunt stage are hunt_handler::ring_stage (services/hunt_handler.h).
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"

// The From name-addr (printed) that the member's phones show for the call
// object's caller. Modes: "display", "name", "number", "cmc1", "cmc2",
// "id" or empty; any other text is a display template of "$f" (caller's
// number), "$t" (called number), "$g" (group name), "$c" (client matter
// code) and "$$".
str build_member_from(int domain, int32_t call, int member, const str& group_name, const str& mode);

// Copies the template, replacing "$$" by "$" and "$" with a letter of the
// map by the letter's text; "$" with any other character, or last, is
// dropped with it.
str expand_display_template(const str& tmpl, const std::map<char, str>& values);
