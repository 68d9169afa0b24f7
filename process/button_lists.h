// Default button lists from the data file "buttons.xml": one list per device
// name, added to every domain that does not have a list of that name yet.
#pragma once

#include <map>
#include <vector>

#include "base/str.h"

struct button_key {
    str number;
    str type;
    str parameter;
    str label;
};

typedef std::map<str, std::vector<button_key>, str_less_fn> button_definitions;

void parse_buttons_xml(const str& text, button_definitions& out);
bool button_list_exists(int domain, const str& name);
// Callers of the three below hold ctrl_run_mutex.
void add_default_button_lists(int domain, const button_definitions& definitions);
void add_domain_button_lists(int domain);
void add_all_button_lists();
