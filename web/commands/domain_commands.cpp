// The system administrator's domain lists: the domain table, the select of
// the other domains and the domains as JSON.
#include "accounts/pages/domain_lists.h"
#include "base/escape.h"
#include "web/commands/page_commands.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/server/account_facts.h"

const char* const domain_command_names[] = {
    "domain_list",
    "json_domains",
    "domain_other_name_list",
    nullptr,
};

bool run_domain_command(ssi_call& call) {
    // Every domain of the system: for system administrators only.
    if (!call.is_admin()) return false;
    const str& name = call.name;
    if (str_equals_cstr(name, "domain_list")) {
        call.write(format_domain_table_rows(
            call.word(1), call.word(2), translate(str(), str("total"), get_system_web_language())));
    } else if (str_equals_cstr(name, "json_domains")) {
        call.write(json_for_page(format_domains_json()));
    } else if (str_equals_cstr(name, "domain_other_name_list")) {
        call.write(format_other_domains_select(call.word(1), call.c.domain_id));
    } else {
        return false;
    }
    return true;
}
