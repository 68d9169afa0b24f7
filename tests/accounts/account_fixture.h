// A scratch store with the account tables registered and the account hooks
// unset, and helpers that build domains, accounts and trunks through the
// account operations themselves.
#pragma once

#include <string>
#include <vector>

#include "accounts/account_create.h"
#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/domain_create.h"
#include "accounts/form_session.h"
#include "accounts/trunk_record.h"
#include "store/scratch_dir.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/store/table_cells.h"
#include "tests/link/posted_messages.h"

struct account_store {
    account_store() {
        for (int slot = 0; slot < setting_slots; slot++)
            saved_settings[slot] = registry.values[slot];
        set_settings_file_path(str("pbx.xml"));
        ctrl_load_registry();
        register_tables();
        // Tables that start-up does not read here keep their rows in memory
        // from one test to the next.
        drop_all_rows(adrbook);
        drop_all_rows(synced_contacts);
        reset_account_hooks();
        set_change_callback(trunks, trunk_changed);
    }
    ~account_store() {
        set_change_callback(trunks, nullptr);
        reset_account_hooks();
        for (int slot = 0; slot < setting_slots; slot++)
            registry.values[slot] = saved_settings[slot];
    }
    scratch_dir dir;
    str saved_settings[setting_slots];
    posted_messages posted;
};

// The id of a new domain with the names (blank-separated).
inline int make_domain(const char* names) {
    create_domain(split_to_list(str(names), ' '));
    return find_domain_exact(str_field(str(names), 0, ' '));
}

inline form_session admin_session(int domain_id) {
    form_session s;
    s.level = 0;
    set_session_variable(s, "domain", str_from_int(domain_id));
    return s;
}

// A new account of the type with the names and a typed row of its own.
inline int make_account(int domain_id, const char* names, const char* type) {
    form_session s = admin_session(domain_id);
    int account = create_user(s, split_to_list(str(names), ' '), str(type));
    table& typed = find_table(str(type));
    int32_t row = new_row(typed, true);
    set_cell(users, account, "id", str_from_int(row), true, false);
    return account;
}

inline int make_trunk(int domain_id, const char* name) {
    form_session s = admin_session(domain_id);
    str_map fields;
    fields[str("name")] = str(name);
    fields[str("type")] = str("register");
    add_trunk(s, fields);
    return str_to_int(fields[str("trunk")]);
}

inline void set_setting(const char* name, const char* value) {
    registry.values[find_setting(str(name))] = str(value);
}

// Typed numbers of a German domain, as the number normalisation treats them:
// the separators "-", "(", ")", "/", "." and blank dropped, a leading "+"
// kept, a leading "0" turned into "+49"; text with any other character
// unchanged.
inline str normalize_german_number(int, const str& typed) {
    str digits;
    for (int i = 0; i < str_length(typed); i++) {
        unsigned char c = str_char_at(typed, i);
        if ((c >= '0' && c <= '9') || (c == '+' && i == 0))
            str_append_char(digits, c);
        else if (!(c == '-' || c == '(' || c == ')' || c == ' ' || c == '/' || c == '.'))
            return typed;
    }
    if (str_char_at(digits, 0) == '0') return str("+49") + str_from(digits, 1);
    return digits;
}


// Whether python3's json module reads every document back ("ok"); the
// error otherwise. One python3 run for all of them.
inline std::string json_check(const std::vector<str>& documents) {
    std::string names;
    for (size_t i = 0; i < documents.size(); i++) {
        std::string name = "doc" + std::to_string(i) + ".json";
        write_whole(name, text_of(documents[i]));
        names += " " + name;
    }
    return run(
        "python3 -c 'import json, sys\nfor n in sys.argv[1:]: json.load(open(n))\n"
        "print(\"ok\")'" +
        names + " 2>&1");
}
