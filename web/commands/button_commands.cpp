// The commands of the phone button pages: a domain's profiles, the key
// editor of one profile or of an account's keys, and the name of the
// profile an account uses. A profile or account of another domain shows
// nothing and is logged.
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/pages/button_profile_lists.h"
#include "base/escape.h"
#include "base/format.h"
#include "calls/buttons/button_lists.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/commands/page_commands.h"
#include "web/commands/row_access.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

// The profile the request's "button" names, when it is of a domain the
// session reaches; 0 for none or an unknown one, -1 (logged) for one of
// another domain.
int requested_profile(ssi_call& call) {
    auto it = call.c.request_arguments.find(str("button"));
    if (it == call.c.request_arguments.end()) return 0;
    int profile = str_to_int(it->second);
    if (profile <= 0 || !row_exists(button_lists, profile)) return 0;
    int domain = str_to_int(get(button_lists, profile, "domain"));
    if (may_access_domain_of(call, domain) && (call.is_admin() || domain == call.c.domain_id))
        return profile;
    ssi_log(call, 4, "Page %s: button profile %s is not of the session's domain", call.page,
            it->second);
    return -1;
}

// The account of session variable "id": for a user the own account only,
// for a domain administrator one of the domain.
int shown_account(ssi_call& call) {
    str value = call.lookup(str("id"));
    int account = str_to_int(value);
    if (account <= 0) return 0;
    bool allowed = call.level >= 3 ? account == call.c.account_id
                                   : may_access_domain_of(call, get_account_domain(account));
    if (allowed) return account;
    ssi_log(call, 4, "Page %s: account %d is not of the session's domain", call.page, account);
    return 0;
}

// The key types the command's words offer: "value label extra" for the
// profile editor, "value label" for an account's keys.
button_options key_options(ssi_call& call) {
    const str& name = call.name;
    bool profile = is(name, "button_show") || is(name, "button_show2");
    bool decoded = is(name, "button_show2") || is(name, "button_user2") || is(name, "button_user3");
    str file = call.word(1);
    button_options options;
    for (int n = 2;; n++) {
        str item = call.word(n);
        if (str_is_empty(item)) break;
        str value = str_field(item, 0, '=');
        int first = str_find(item, str("="));
        str rest = first < 0 ? str() : str_from(item, first + 1);
        int second = str_find(rest, str("="));
        str label = second < 0 ? rest : str_left(rest, second);
        str extra = second < 0 ? str() : str_from(rest, second + 1);
        str text;
        if (decoded && !str_is_empty(label))
            text = url_decode_form(label);
        else if (is(name, "button_user3"))
            text = str_format("#%s %s", file, value);
        else
            text = translate_for_session(call.c, file, str_is_empty(label) ? value : label);
        options.push_back(profile ? str_format("%s %s %s", value, text, extra)
                                  : str_format("%s %s", value, text));
    }
    return options;
}

str profile_name(ssi_call& call) {
    int account = shown_account(call);
    if (account == 0) return str();
    if (find_row(button_lists, str("user"), str_from_int(account)) != 0)
        return str("#dom_extb.htm custprofile");
    int profile = str_to_int(get_account_setting(account, str("profile")));
    if (profile == 0) return str("#dom_extb.htm noprofile");
    return row_exists(button_lists, profile) ? text_to_html(get(button_lists, profile, "name"))
                                             : str();
}

}  // namespace

const char* const button_command_names[] = {
    "button_list", "button_show",  "button_show2",        "button_user",
    "button_user2", "button_user3", "button_profile_name", nullptr,
};

bool run_button_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "button_list")) {
        if (!call.is_domain_admin()) return false;
        if (!call.has_variable(str("domain")) || !call.has_variable(str("filename"))) {
            ssi_log(call, 5, "Missing session variables");
            return true;
        }
        int domain = str_to_int(call.lookup(str("domain")));
        if (!may_access_domain_of(call, domain)) return true;
        call.write(format_button_profile_rows(domain, call.lookup(str("filename")), call.word(1)));
    } else if (is(name, "button_show") || is(name, "button_show2")) {
        if (!call.is_domain_admin()) return false;
        int profile = requested_profile(call);
        if (profile < 0) return true;
        call.write(format_button_editor_rows(profile, key_options(call)));
    } else if (is(name, "button_profile_name")) {
        call.write(profile_name(call));
    } else {
        int account = shown_account(call);
        if (account == 0) return true;
        int list = find_button_list(account, str());
        call.write(format_button_editor_rows(list, key_options(call)));
    }
    return true;
}
