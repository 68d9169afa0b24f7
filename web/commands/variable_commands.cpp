// Session and page variable commands: values of session variables, request
// arguments, settings and web files escaped for the page, the marks of
// check boxes and options, the writers of session variables, and the page's
// own permission test.
#include <cstring>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/commands/command_hooks.h"
#include "web/commands/page_commands.h"
#include "web/commands/row_access.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/web_files.h"
#include "web/server/web_sessions.h"
#include "web/util/session_cell.h"
#include "web/util/text_escape.h"

namespace {

// Reads, tests and fills session variables for the page. run_variable_command offers the name
// first to write_variable, which escapes a value for its place in the page, then to write_mark,
// which turns a comparison into a check box or option mark, and then to its own branches. Those
// that fill variables (set, allow, copytosess, load) prepare values that later commands of the
// page read, so their order in the template matters. Access is tested before rows, cells or
// settings are read.
bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

// The slot of a setting a page may read; setting_slots for none.
int readable_setting(const str& name) {
    int slot = find_setting(name);
    // A secret setting is answered like an unknown one, so callers need just one test and can't
    // tell the two apart.
    if (slot >= setting_slots || is_secret_setting(name)) return setting_slots;
    return slot;
}

// A missing argument reads as empty. The result is a copy, so it doesn't depend on the argument
// map afterwards.
str argument(const ssi_call& call, const str& name) {
    auto it = call.session.session_arguments.find(name);
    return it == call.session.session_arguments.end() ? str() : it->second;
}

// The last letter of the name picks the escaping: var and varv for attributes, varh for HTML text,
// varx for XML, varj for JSON. False means the name is none of these and the caller tries the
// marks next.
bool write_variable(ssi_call& call, const str& name) {
    const str& value = call.variable(call.word(1));
    if (is(name, "var") || is(name, "varv"))
        call.write(escape_attribute(value));
    else if (is(name, "varh"))
        call.write(text_to_html(value));
    else if (is(name, "varx"))
        call.write(xml_escape(value));
    else if (is(name, "varj"))
        call.write(json_escape(value));
    else
        return false;
    return true;
}

// The marks: "checked" or "selected" when the test holds, else result 1.
bool write_mark(ssi_call& call, const str& name) {
    str w1 = call.word(1), w2 = call.word(2);
    bool holds;
    const char* mark = "selected";
    if (is(name, "check") || is(name, "checkn")) {
        mark = "checked";
        // A variable that is not set equals nothing, not even an empty word: check then fails and
        // checkn holds.
        bool equal = call.has_variable(w1) && str_equals(call.lookup(w1), w2);
        holds = is(name, "check") ? equal : !equal;
    } else if (is(name, "sel")) {
        holds = call.has_variable(w1) && str_equals(call.lookup(w1), w2);
    } else if (is(name, "ssel")) {
        // Compares just the part before the first space: a value of "5 main" matches the word 5.
        holds = call.has_variable(w1) && str_equals(str_field(call.lookup(w1), 0, ' '), w2);
    } else if (is(name, "rsel")) {
        // False here sends the name through the remaining branches of run_variable_command, which
        // don't know it either, so the chain goes on.
        if (!call.is_admin()) return false;
        int slot = readable_setting(w1);
        // The slot is tested first, because setting_slots can't be read from the registry.
        holds = slot < setting_slots && str_equals(ctrl_read_registry(slot), w2);
    } else if (is(name, "dbsel")) {
        // The permission comes first, so a refused cell is never read; it looks like one that
        // doesn't match.
        holds =
            may_read_session_cell(call, w1) && str_equals(get_session_cell(call.session, w1), w2);
    } else {
        return false;
    }
    if (holds)
        call.write(str(mark));
    else
        call.result = 1;
    return true;
}

void copy_to_session(ssi_call& call) {
    str name = call.word(1);
    auto it = call.c.request_arguments.find(name);
    // An argument missing from the request leaves the session's value as it was, while an empty
    // one is copied and clears it.
    if (it == call.c.request_arguments.end()) return;
    const str& value = it->second;
    // The session's id chooses the account whose data other commands read. Outside an
    // administrator's session, the account must therefore lie in a domain this session may reach.
    if (is(name, "id")) {
        if (!call.is_admin() && !may_access_domain_of(call, get_account_domain(str_to_int(value))))
            return;
    } else if (is(name, "domain")) {
        if (!call.is_admin()) return;
    }
    call.variable(name) = value;
}

void load_domain_log_level(ssi_call& call) {
    if (!row_exists(domains, call.c.domain_id)) return;
    // The column holds items such as "sip=3 media": sip becomes "3", and media, having no equals
    // sign, becomes an empty variable.
    for (const str& item : split_to_list(get(domains, call.c.domain_id, "log_level"), ' ')) {
        int equals = str_find(item, str("="));
        if (equals < 0) {
            call.variable(item) = str_empty;
            continue;
        }
        int after = equals;
        // Skips a run of equals signs, so "sip==3" also gives "3".
        while (after < str_length(item) && str_char_at(item, after) == '=')
            after++;
        call.variable(str_left(item, equals)) = str_from(item, after);
    }
}

// Word 2 names the variable that holds the row number, and the words from 3 on are the items to
// load. An item "x=y" puts column y into variable x; "y" alone uses one name for both.
void load_row(ssi_call& call, const str& table_name) {
    str index = call.word(2);
    int32_t row = str_to_int(call.lookup(index));
    if (row == 0) {
        ssi_log(call, 5, "load: Index %s not set, check {ssi load %s} in %s", index, table_name,
                call.page);
        return;
    }
    // Tested before the table is touched. A refusal is logged there and leaves all the variables
    // as they were.
    if (!may_read_row(call, table_name, row)) return;
    table& t = find_table(table_name);
    str items = str_trim(call.rest(3), str_whitespace);
    for (const str& item : split_to_list(items, ' ')) {
        str name = str_field(item, 0, '=');
        str column = str_field(item, 1, '=');
        // agent_login is worked out instead of read from a column. The row number of extensions is
        // first turned into the account's row in users, which the hook expects.
        if (is(name, "agent_login") && is(table_name, "extensions")) {
            int account =
                find_row(users, str("id"), str_from_int(row), str("type"), str("extensions"));
            str group = page_hooks.logged_in_acd_name && account != 0
                            ? page_hooks.logged_in_acd_name(account)
                            : str();
            // The status page gets the group's name itself; other pages get "true" or "false" for
            // whether there is one.
            if (is(call.page, "usr_status.htm"))
                call.variable(name) = group;
            else
                call.variable(name) = str(str_is_empty(group) ? "false" : "true");
            continue;
        }
        if (str_is_empty(column)) column = name;
        // Encrypted columns are passed over, and the variable keeps what it held before.
        if (is_encrypted(t, column)) continue;
        call.variable(name) = get(t, row, column);
    }
}

bool load(ssi_call& call) {
    str what = call.word(1);
    if (is(what, "admin")) {
        // Returning false, unlike the other cases of load, lets the chain go on as if the name
        // were unknown.
        if (!call.is_admin()) return false;
        for (int slot = 0; slot < setting_slots; slot++) {
            const str& name = registry.names[slot];
            // Unused slots have an empty name. Secret settings must not enter the session, where
            // var and its relatives could write them out.
            if (str_is_empty(name) || is_secret_setting(name)) continue;
            call.variable(name) = registry.values[slot];
        }
    } else if (is(what, "domain_log_level")) {
        load_domain_log_level(call);
    } else if (is_table_name(what)) {
        load_row(call, what);
    } else {
        // Only logged: the command still counts as handled, so a mistyped table name shows up in
        // the log and not in the page.
        ssi_log(call, 3, "load: Table %s not found, file %s", what, call.page);
    }
    return true;
}

// Lower levels have more rights. For "domain", a domain session passes without an account, or with
// one that still belongs to the connection's domain. For "user", a user session needs both an
// account and a domain, and they must fit together.
void check_permission(ssi_call& call) {
    http_connection& c = call.c;
    int level = call.session.session_level;
    str what = call.word(1);
    bool allowed;
    if (is(what, "domain"))
        allowed = level <= level_admin ||
                  (level == level_domain &&
                   (c.account_id == 0 || get_account_domain(c.account_id) == c.domain_id));
    else if (is(what, "user"))
        allowed = level == level_user
                      ? c.account_id != 0 && c.domain_id != 0 &&
                            get_account_domain(c.account_id) == c.domain_id
                      : level <= level_domain && may_access_domain_of(call, c.domain_id);
    else
        allowed = level <= level_admin;
    // Any word other than "domain" and "user", a missing one included, asks for an administrator.
    // Failure sets only the status; nothing is written here.
    if (!allowed) c.response_status = 403;
}

}  // namespace

const char* const variable_command_names[] = {
    "var",    "varh",       "varv",   "varx",       "varj", "arg",   "rvar",  "pname",
    "templc", "check",      "checkn", "sel",        "ssel", "rsel",  "dbsel", "set",
    "allow",  "copytosess", "load",   "permission", "lang", nullptr,
};

bool run_variable_command(ssi_call& call) {
    const str& name = call.name;
    // These two return false for names they don't know, so they can run ahead of the branches
    // below.
    if (write_variable(call, name) || write_mark(call, name)) return true;
    if (is(name, "arg")) {
        call.write(escape_attribute(argument(call, call.word(1))));
    } else if (is(name, "rvar")) {
        if (!call.is_admin()) return false;
        int slot = readable_setting(call.word(1));
        if (slot < setting_slots) call.write(escape_attribute(ctrl_read_registry(slot)));
    } else if (is(name, "pname")) {
        int account = str_to_int(call.variable(call.word(1)));
        // A second word of "true" is passed on as the flag for the display form. The name is
        // escaped because people choose it freely.
        call.write(escape_quotes(get_account_alias_display(account, is(call.word(2), "true"))));
    } else if (is(name, "templc")) {
        // get_file needs a place for this result; it is not used here.
        str modified;
        call.write(escape_attribute(get_file(call.word(1), modified, 0, 0)));
    } else if (is(name, "set")) {
        // Takes a single word as the value, while allow below takes the whole rest of the command.
        call.variable(call.word(1)) = call.word(2);
    } else if (is(name, "allow")) {
        call.variable(str("allow")) = call.rest(1);
    } else if (is(name, "copytosess")) {
        copy_to_session(call);
    } else if (is(name, "load")) {
        return load(call);
    } else if (is(name, "permission")) {
        // Returns true whether or not the test passed; the outcome is in the response status.
        check_permission(call);
    } else if (!is(name, "lang")) {
        return false;
    }
    return true;
}
