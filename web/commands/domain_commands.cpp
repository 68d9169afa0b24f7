// The commands of the domain and account pages: the system administrator's
// domain lists, the domain's name, account and registration counts, the
// accounts as JSON, an account's registrations and do-not-disturb state,
// the address book as JSON and one of its entries, and a variable's value
// for a form field.
#include "accounts/account_hooks.h"
#include "accounts/account_list_json.h"
#include "accounts/account_lookup.h"
#include "accounts/address_book.h"
#include "accounts/pages/admin_lists.h"
#include "accounts/pages/domain_lists.h"
#include "base/escape.h"
#include "calls/feature_events.h"
#include "calls/registration_list.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/form_post.h"
#include "web/commands/page_commands.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/server/account_facts.h"
#include "web/server/web_sessions.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

// The account the page shows (session variable "id"); 0 for none.
int shown_account(const ssi_call& call) {
    return str_to_int(call.lookup(str("id")));
}

bool run_domain_list_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "domain_list")) {
        call.write(format_domain_table_rows(
            call.word(1), call.word(2), translate(str(), str("total"), get_system_web_language())));
    } else if (is(name, "json_domains")) {
        call.write(json_for_page(format_domains_json()));
    } else if (is(name, "domain_other_name_list")) {
        call.write(format_other_domains_select(call.word(1), call.c.domain_id));
    } else {
        return false;
    }
    return true;
}

void write_registrations(ssi_call& call) {
    int account = shown_account(call);
    if (account == 0) return;
    str file = str_is_empty(call.word(7)) ? call.page : call.word(7);
    str titles[6];
    for (int i = 0; i < 5; i++)
        titles[i] = translate_for_session(call.c, file, call.word(i + 1));
    str sixth = call.word(6);
    if (!str_is_empty(sixth) && !is(sixth, "-"))
        titles[5] = translate_for_session(call.c, file, sixth);
    call.write(registration_table_html(account, call.page, titles[0], titles[1], titles[2],
                                       titles[3], titles[4], titles[5]));
}

void load_address_book_entry(ssi_call& call) {
    form_session f = account_form_session(call.session);
    load_adrbook_form(f, call.lookup(call.word(1)));
    take_form_variables(call.session, f);
}

}  // namespace

const char* const domain_command_names[] = {
    "domain_list",   "json_domains",   "domain_other_name_list", "edit",
    "domain",        "num_regs",       "registrations",          "dom_user_count",
    "dom_reg_count", "json_user_list", "json_adrbook",           "load_adrbook",
    "dnd",           nullptr,
};

bool run_domain_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "domain_list") || is(name, "json_domains") || is(name, "domain_other_name_list")) {
        // Every domain of the system: for system administrators only.
        return call.is_admin() && run_domain_list_command(call);
    }
    if (is(name, "edit")) {
        // A form field's value: escaped, so that a stored value cannot end
        // the attribute or bring markup.
        if (call.has_variable(call.word(1)))
            call.write(escape_attribute(call.lookup(call.word(1))));
    } else if (is(name, "domain")) {
        if (row_exists(domains, call.c.domain_id))
            call.write(xml_escape(get(domains, call.c.domain_id, "name")));
    } else if (is(name, "num_regs")) {
        int account = shown_account(call);
        if (account != 0)
            call.write(str_from_int(int(get_valid_registrations(account, str_empty).size())));
    } else if (is(name, "registrations")) {
        write_registrations(call);
    } else if (is(name, "dom_user_count")) {
        str domain = str_from_int(call.c.domain_id);
        size_t count =
            is(call.word(1), "total")
                ? select_active_accounts(str("domain"), domain).size()
                : select_active_accounts2(str("domain"), domain, str("type"), call.word(1)).size();
        call.write(str_from_int(int(count)));
    } else if (is(name, "dom_reg_count")) {
        call.write(str_from_int(count_registered_extensions(call.c.domain_id)));
    } else if (is(name, "json_user_list")) {
        str type = str_is_empty(call.word(1)) ? call.lookup(str("view_type")) : call.word(1);
        if (is(type, "all")) type = str_empty;
        call.write(json_for_page(get_domain_accounts_json(call.c.domain_id, type)));
    } else if (is(name, "json_adrbook")) {
        call.write(json_for_page(get_address_book_json(
            call.c.domain_id, call.c.account_id, call.lookup(str("search")),
            str_to_int(call.lookup(str("maxlen"))), is(call.word(1), "true"))));
    } else if (is(name, "load_adrbook")) {
        load_address_book_entry(call);
    } else if (is(name, "dnd")) {
        int account = shown_account(call);
        if (account == 0) return true;
        bool on = hooks.is_dnd_blocked && hooks.is_dnd_blocked(account, 0);
        call.write(on ? call.word(1) : call.word(2));
    } else {
        return false;
    }
    return true;
}
