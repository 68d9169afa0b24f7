// The data rows of the administration pages: a domain's administrators,
// the certificates, the accounts as delimited text, conference rooms and
// schedules, emergency locations, and the capacity figures of the status
// pages.
#include <map>

#include "accounts/account_lookup.h"
#include "accounts/pages/admin_lists.h"
#include "accounts/pages/data_rows.h"
#include "base/escape.h"
#include "base/format.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/commands/command_hooks.h"
#include "web/commands/page_commands.h"
#include "web/commands/row_access.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/util/delimited.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

// The account a session variable names, when the session reaches its
// domain; 0 (logged) otherwise.
int reachable_account(ssi_call& call, const str& variable) {
    int account = str_to_int(call.lookup(variable));
    if (account <= 0) return 0;
    int domain = get_account_domain(account);
    bool allowed = call.level >= 3 ? account == call.c.account_id
                                   : may_access_domain_of(call, domain);
    if (allowed) return account;
    ssi_log(call, 4, "Page %s: account %d is not of the session's domain", call.page, account);
    return 0;
}

void write_users(ssi_call& call) {
    std::map<str, str, str_less_fn> labels;
    for (int n = 2; !str_is_empty(call.word(n)) && !str_is_empty(call.word(n + 1)); n += 3)
        labels[call.word(n)] = translate_for_session(call.c, call.word(1), call.word(n + 2));
    // Names and display names are the users' own texts: as text of the page.
    call.write(escape_attribute(get_users_csv(call.c.domain_id, labels)));
}

int hook_value(int (*hook)()) {
    return hook ? hook() : 0;
}

}  // namespace

// M / 360 rounded half up to one decimal, for M counted per 6-minute slot.
str format_traffic_figure(int m) {
    int t = (m + 18) / 36;
    return str_format("%d.%d", t / 10, t % 10);
}

const char* const data_row_command_names[] = {
    "dom_data",         "list_certs",     "list_users",        "list_confrooms",
    "list_conferences", "locations_list", "max_calls",         "max_registrations",
    "max_traffic",      nullptr,
};

bool run_data_row_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "dom_data")) {
        int domain = str_is_empty(call.word(1)) ? 0 : str_to_int(call.lookup(call.word(1)));
        if (call.level == 0 || (call.level == 1 && row_exists(domains, domain)))
            call.write(json_for_page(format_admins_json(domain)));
    } else if (is(name, "list_certs")) {
        if (!call.is_admin()) return false;
        call.write(format_certificate_rows(call.word(1), call.page));
    } else if (is(name, "list_users")) {
        write_users(call);
    } else if (is(name, "list_confrooms")) {
        int account = reachable_account(call, call.word(1));
        str context = str_is_empty(call.word(4)) ? call.page : call.word(4);
        if (account != 0)
            call.write(conference_room_select(account, call.word(2),
                                              translate_for_session(call.c, context, call.word(3))));
    } else if (is(name, "list_conferences")) {
        int room = reachable_account(call, call.word(1));
        if (room != 0) call.write(conference_schedule_rows(get_account_domain(room), room));
    } else if (is(name, "locations_list")) {
        call.write(format_location_rows(call.c.account_id, call.c.domain_id));
    } else if (is(name, "max_calls")) {
        int value = page_hooks.domain_stats_max ? page_hooks.domain_stats_max(call.lookup(str("trunk")))
                                                : 0;
        call.write(str_from_int(value));
    } else if (is(name, "max_registrations")) {
        call.write(str_from_int(hook_value(page_hooks.system_stats_max)));
    } else {
        call.write(format_traffic_figure(hook_value(page_hooks.traffic_max)));
    }
    return true;
}
