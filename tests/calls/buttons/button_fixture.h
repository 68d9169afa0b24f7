// Extensions 40, 41 and 42 of example.com, CO-lines L1 and L2, button
// lists with their keys, phones that register showing a list, and the key
// records the phones were sent.
#pragma once

#include <string>
#include <vector>

#include "base/time_text.h"
#include "calls/button_watches.h"
#include "calls/buttons/button_lists.h"
#include "calls/buttons/button_state.h"
#include "calls/instant_messages.h"
#include "support/hex.h"
#include "tests/calls/presence_fixture.h"

struct button_store : presence_store {
    button_store() {
        messages_in_flight.clear();
        messages_waiting.clear();
        button_hooks = {};
        // As the web layer keeps user names: in lower case.
        hooks.normalize_phone_number = [](int, const str& typed) { return str_lower(typed); };
    }
    ~button_store() {
        messages_in_flight.clear();
        messages_waiting.clear();
        button_hooks = {};
    }

    // A CO-line account with its colines row.
    int make_line(const char* name) {
        int32_t row = new_row(colines, false);
        int account = make_account(domain, name, "extensions");
        set_cell(users, account, "type", str("colines"), false, false);
        set_cell(users, account, "id", str_from_int(row), false, false);
        return account;
    }
    int32_t line_row(int line) { return str_to_int(get(users, line, "id")); }

    int list(const char* name) { return add_button_list(domain, str(name)); }
    int32_t key(int list_id, const char* number, const char* type, const char* parameter,
                const char* label = "") {
        int32_t row = new_row(buttons, false);
        set_cell(buttons, row, "profile", str_from_int(list_id), false, false);
        set_cell(buttons, row, "number", str(number), false, false);
        set_cell(buttons, row, "type", str(type), false, false);
        set_cell(buttons, row, "parameter", str(parameter), false, false);
        set_cell(buttons, row, "label", str(label), false, false);
        str user = str_from_int(find_account(domain, str(parameter)));
        if (str_equals_cstr(str(type), "dnd") || str_equals_cstr(str(type), "redirect") ||
            str_equals_cstr(str(type), "cell"))
            user = str("0");
        set_cell(buttons, row, "user", user, false, false);
        return row;
    }
    // A REGISTER binding of the account that shows the list.
    int32_t phone(int account, int list_id, const char* call_id) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "domain", str_from_int(domain), false, false);
        set_cell(registrations, r, "fuser", str_from_int(account), false, false);
        set_cell(registrations, r, "tuser", str_from_int(account), false, false);
        set_cell(registrations, r, "callid", str(call_id), false, false);
        if (list_id) set_cell(registrations, r, "buttons", str_from_int(list_id), false, false);
        return r;
    }

    static std::string record(int32_t button, int account) {
        return text_of(format_button_state(button, account));
    }
    // The x-buttons bodies sent to one registration, oldest first.
    static std::vector<std::string> sent_to(int32_t registration) {
        std::vector<std::string> out;
        for (auto* queue : {&messages_in_flight, &messages_waiting})
            for (const instant_message& m : *queue)
                if (m.registration == registration &&
                    str_equals_cstr(m.content_type, "application/x-buttons"))
                    out.push_back(text_of(m.body));
        return out;
    }
    static void forget_sent() {
        messages_in_flight.clear();
        messages_waiting.clear();
    }
};
