// Ordered (name, value) lists with duplicates, looked up by the first name
// that matches without regard to ASCII case.
#include "names/param_list.h"

// Searches param_entry vectors front to back, so an earlier entry hides later ones of the same
// name, and param_list_set edits the entry that a lookup would find.
const param_entry* param_list_find(const param_list& list, const str& name) {
    for (const param_entry& e : list)
        if (str_equals_nocase(e.name, name)) return &e;
    return nullptr;
}

const param_entry* param_list_find(const param_list& list, const char* name) {
    for (const param_entry& e : list)
        if (str_equals_nocase_cstr(e.name, name)) return &e;
    return nullptr;
}

str param_list_get(const param_list& list, const str& name) {
    const param_entry* e = param_list_find(list, name);
    // An absent name and an entry with an empty value look the same here; param_list_find tells
    // them apart.
    return e ? e->value : str();
}

str param_list_get(const param_list& list, const char* name) {
    const param_entry* e = param_list_find(list, name);
    return e ? e->value : str();
}

void param_list_set(param_list& list, const str& name, const str& value) {
    for (param_entry& e : list)
        if (str_equals_nocase(e.name, name)) {
            // Later duplicates keep their value: setting x to 9 in x=1, x=2 gives x=9, x=2.
            e.value = value;
            return;
        }
    list.push_back({name, value});
}
