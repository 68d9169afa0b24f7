// The phone dial-plan description (dialplans.xml): per named plan and
// phone maker, the dial-plan text a phone's configuration receives.
// Control half, caller holds ctrl_run_mutex (or start-up).
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "base/str.h"
#include "provisioning/ringtones.h"

struct phone_dialplan {
    int style = 0;  // 0 none, 1 "nanpa", 2 "row"
    int order = 0;  // when its element was read; the select list's order
    std::vector<std::pair<str, str>> entries;  // maker word, dial-plan text
};

extern std::map<str, phone_dialplan, str_less_fn> phone_dialplans;  // by lower-case name
extern str default_phone_dialplan;

// Reads a description: the plans are built anew and replace the old ones
// whole; a text whose root is not "dialplans" changes nothing and is logged.
void load_dialplans_xml(const str& text);

// The plan's text for the maker (the default plan when the name is
// unknown); empty when neither has an entry for it.
str get_dialplan(const str& name, const str& vendor);

// The select element of the plans in reading order; id and name are the
// cell reference's column (its second ":" field).
str dialplan_select(const str& field, const str& current, const str& empty_key,
                    const str& language, select_label_fn label);
