// Phone button lists, key records and their delivery to the phones.
#include "calls/buttons/button_lists.h"

#include "accounts/account_lookup.h"
#include "base/time_values.h"
#include "calls/button_watches.h"
#include "calls/buttons/button_state.h"
#include "calls/instant_messages.h"
#include "calls/registrar_decisions.h"
#include "calls/registration_list.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const record_type = "application/x-buttons";
const char* const record_subject = "buttons";

str id_text(int id) {
    return str_from_int(id);
}

bool is_type(const str& type, const char* word) {
    return str_equals_cstr(type, word);
}

// A value as one line: CR and LF become blanks.
void append_field(str& out, char letter, const str& value) {
    if (str_is_empty(value)) return;
    str_append_char(out, static_cast<unsigned char>(letter));
    str_append_char(out, '=');
    int n = str_length(value);
    for (int i = 0; i < n; i++) {
        unsigned char byte = str_char_at(value, i);
        str_append_char(out, byte == '\r' || byte == '\n' ? ' ' : byte);
    }
    str_append_cstr(out, "\r\n");
}

void apply_label(int32_t button, button_record& r) {
    str label = get(buttons, button, "label");
    if (!str_is_empty(label)) r.l = label;
}

// The label when set, else the parameter.
str label_or_parameter(int32_t button) {
    str label = get(buttons, button, "label");
    return str_is_empty(label) ? get(buttons, button, "parameter") : label;
}

// Whether the phone's account may see what a key shows: keys of the phone's
// own settings always, others as the watched account's dialog_subscribe
// allows.
bool may_show(int32_t button, int watcher) {
    if (is_per_watcher_button_type(get(buttons, button, "type"))) return true;
    int owner = str_to_int(get(buttons, button, "user"));
    return owner <= 0 || may_watch_dialog(owner, watcher);
}

void send_record(int watcher, int32_t registration, const str& text, int replace_key) {
    send_instant_message(watcher, watcher, registration, text, str(record_type),
                         str(record_subject), replace_key);
}

}  // namespace

bool is_per_watcher_button_type(const str& type) {
    return is_type(type, "dnd") || is_type(type, "login") || is_type(type, "redirect") ||
           is_type(type, "cell");
}

bool is_quiet_button_type(const str& type) {
    return is_type(type, "none") || is_type(type, "speed");
}

int find_button_list(int account_id, const str& name) {
    if (account_id <= 0) return 0;
    row_id_set own = select_rows(button_lists, str("user"), id_text(account_id));
    if (!own.empty()) return *own.begin();
    if (is_extension(account_id)) {
        int profile = str_to_int(get(extensions, get_extension_id(account_id), "profile"));
        if (profile) return profile;
    }
    if (str_is_empty(name)) return 0;
    // Another account's personal list is not the domain's to hand out.
    for (int32_t list : select_rows(button_lists, str("domain"),
                                    id_text(get_account_domain(account_id)))) {
        if (get(button_lists, list, "name") != name) continue;
        str owner = get(button_lists, list, "user");
        if (str_is_empty(owner) || str_to_int(owner) == account_id) return list;
    }
    return 0;
}

int add_button_list(int domain_id, const str& name) {
    if (domain_id <= 0) return 0;
    int32_t list = new_row(button_lists, true);
    if (list <= 0) return 0;
    set_cell(button_lists, list, "name", name, false, false);
    set_cell(button_lists, list, "domain", id_text(domain_id), false, false);
    write_row(button_lists, list, true);
    return list;
}

int copy_button_list(int list_id, const str& new_name) {
    if (list_id <= 0 || !row_exists(button_lists, list_id)) return 0;
    int32_t copy = add_button_list(str_to_int(get(button_lists, list_id, "domain")), new_name);
    if (!copy) return 0;
    for (int32_t key : select_rows(buttons, str("profile"), id_text(list_id))) {
        int32_t row = new_row(buttons, true);
        if (row <= 0) break;
        set_cell(buttons, row, "profile", id_text(copy), false, false);
        for (const char* column : {"number", "type", "parameter", "label", "user", "line"})
            set_cell(buttons, row, column, get(buttons, key, column), false, false);
        write_row(buttons, row, true);
    }
    return copy;
}

void set_registration_buttons(int account_id, int list_id) {
    str value = list_id ? id_text(list_id) : str();
    for (int32_t r : select_rows(registrations, str("fuser"), id_text(account_id)))
        set_cell(registrations, r, "buttons", value, true, true);
}

str format_button_record(const str& key, const button_record& r) {
    str out;
    append_field(out, 'k', key);
    if (str_is_empty(key)) str_append_cstr(out, "k=\r\n");
    append_field(out, 'c', r.c);
    append_field(out, 'x', r.x);
    append_field(out, 'i', r.i);
    append_field(out, 'b', r.b);
    append_field(out, 'n', r.n);
    append_field(out, 'a', r.a);
    append_field(out, 'l', r.l);
    append_field(out, 'm', r.m);
    append_field(out, 's', r.s);
    append_field(out, 'f', r.f);
    append_field(out, 'd', r.d);
    append_field(out, 'o', r.o);
    str_append_cstr(out, "\r\n");
    return out;
}

str format_button_state(int32_t button, int account_id) {
    str type = get(buttons, button, "type");
    str parameter = get(buttons, button, "parameter");
    int owner = str_to_int(get(buttons, button, "user"));
    button_record r;
    if (is_type(type, "shared")) {
        line_button_state(button, r);
        apply_label(button, r);
    } else if (is_type(type, "extension") || is_type(type, "long")) {
        get_button_state(owner, r, is_type(type, "long"));
        apply_label(button, r);
    } else if (is_type(type, "flag")) {
        flag_button_state(owner, r);
        apply_label(button, r);
    } else if (is_type(type, "park")) {
        park_button_state(owner, r);
        apply_label(button, r);
    } else if (is_type(type, "record") || is_type(type, "private")) {
    } else if (is_type(type, "dnd")) {
        dnd_button_state(account_id, r);
        apply_label(button, r);
    } else if (is_type(type, "redirect")) {
        redirect_button_state(account_id, parameter, r);
        apply_label(button, r);
    } else if (is_type(type, "cell")) {
        cell_button_state(account_id, r);
        apply_label(button, r);
    } else if (is_type(type, "mwi")) {
        mwi_button_state(owner, r);
        apply_label(button, r);
    } else if (is_type(type, "login")) {
        int group = str_is_empty(parameter)
                        ? 0
                        : find_account(get_account_domain(account_id), parameter);
        login_button_state(account_id, group, r);
        apply_label(button, r);
    } else if (is_type(type, "intercom")) {
        if (!is_extension(owner)) return format_button_record(get(buttons, button, "number"), r);
        get_button_state(owner, r, false);
        str code = get(domains, get_account_domain(account_id), "code_intercom");
        if (!str_is_empty(code) && !str_is_empty(parameter)) {
            r.n = code + parameter;
            r.l = label_or_parameter(button);
            r.a = str("invite");
        }
    } else if (is_type(type, "speed")) {
        r.n = parameter;
        r.l = label_or_parameter(button);
        r.a = str("invite");
    } else if (is_type(type, "blf") || is_type(type, "blf1")) {
        if (owner) get_button_state(owner, r, false);
        bool pickup = str_equals_cstr(r.c, "pickup");
        if (is_type(type, "blf1") || !pickup) {
            r.n = pickup ? str() : parameter;
            r.l = label_or_parameter(button);
            r.a = str("invite");
        }
    } else if (is_type(type, "blf2")) {
        get_button_state(owner, r, false);
        apply_label(button, r);
        r.a = str("invite");
        r.n = str();
    } else if (is_type(type, "queue")) {
        get_button_state(owner, r, true);
    } else {
        return str();
    }
    return format_button_record(get(buttons, button, "number"), r);
}

void send_button_list(int32_t registration) {
    int list = str_to_int(get(registrations, registration, "buttons"));
    if (list <= 0) return;
    int account = str_to_int(get(registrations, registration, "fuser"));
    str text;
    for (int32_t key : select_rows(buttons, str("profile"), id_text(list)))
        if (may_show(key, account)) str_append(text, format_button_state(key, account));
    if (!str_is_empty(text)) send_record(account, registration, text, 0);
}

void update_button(int32_t button, bool forced) {
    str type = get(buttons, button, "type");
    if (!forced && is_quiet_button_type(type)) return;
    str profile = get(buttons, button, "profile");
    if (str_is_empty(profile)) return;
    bool per_watcher = is_per_watcher_button_type(type);
    int owner = str_to_int(get(buttons, button, "user"));
    // A record that does not depend on the phone is formatted once.
    str shared_text = per_watcher ? str() : format_button_state(button, owner);
    time_ns now = get_time_ns();
    for (int32_t reg : select_rows(registrations, str("buttons"), profile)) {
        if (!str_is_empty(get(registrations, reg, "event"))) continue;
        if (!is_registration_valid(reg, now)) continue;
        int watcher = str_to_int(get(registrations, reg, "fuser"));
        if (!per_watcher && owner > 0 && !may_watch_dialog(owner, watcher)) continue;
        str text = str_is_empty(shared_text) ? format_button_state(button, watcher) : shared_text;
        // A key without record sends no empty body.
        if (!str_is_empty(text)) send_record(watcher, reg, text, button);
    }
}

void refresh_account_buttons(int account_id, bool forced) {
    for (int32_t key : select_rows(buttons, str("user"), id_text(account_id)))
        update_button(key, forced);
    if (!is_extension(account_id)) return;
    std::set<int> lists;
    for (int32_t reg : get_valid_registrations(account_id, str()))
        if (int list = str_to_int(get(registrations, reg, "buttons")); list > 0) lists.insert(list);
    for (int list : lists)
        for (int32_t key : select_rows(buttons, str("profile"), id_text(list), str("user"),
                                       str("0")))
            if (str_equals_cstr(get(buttons, key, "type"), "cell")) update_button(key, forced);
}

void send_watched_buttons(int account_id, const str& word) {
    auto type = button_watches.find(word);
    if (type == button_watches.end()) return;
    auto account = type->second.find(account_id);
    if (account == type->second.end()) return;
    // Sending can reach code that changes the map: walk a copy.
    std::map<int, std::set<int>> keys = account->second;
    for (const auto& [key, showing] : keys) {
        str text = format_button_state(key, account_id);
        if (str_is_empty(text)) continue;
        for (int reg : showing)
            send_record(account_id, reg, text, key);
    }
}
