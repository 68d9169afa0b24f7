// Ordered (name, value) lists with duplicates, looked up by the first name
// that matches without regard to ASCII case.
#pragma once

#include <vector>

#include "base/str.h"

struct param_entry {
    str name;
    str value;
};

typedef std::vector<param_entry> param_list;

const param_entry* param_list_find(const param_list& list, const str& name);
const param_entry* param_list_find(const param_list& list, const char* name);
str param_list_get(const param_list& list, const str& name);
str param_list_get(const param_list& list, const char* name);
// Replaces the value of the first match, else appends.
void param_list_set(param_list& list, const str& name, const str& value);
