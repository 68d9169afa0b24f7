// The trunk lists of the administration pages: the domain's trunks and,
// for system administrators, every trunk of the system.
#include <map>
#include <utility>

#include "accounts/languages.h"
#include "accounts/pages/trunk_lists.h"
#include "calls/billing/rate_sheets.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/commands/page_commands.h"
#include "web/pages/permissions.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/server/account_facts.h"

const char* const trunk_command_names[] = {
    "trunk_list",
    "all_trunks",
    "load_rates",
    nullptr,
};

bool run_trunk_command(ssi_call& call) {
    const str& name = call.name;
    if (str_equals_cstr(name, "trunk_list")) {
        // A domain's trunks name their accounts and proxies: for its
        // administrators.
        if (!call.is_domain_admin()) return false;
        str language = get_domain_web_language(call.c.domain_id);
        trunk_list_view view;
        view.domain_id = call.c.domain_id;
        view.session_level = call.level;
        view.page = call.page;
        view.link_page = call.word(1);
        view.links = check_allow(call.c, str("trunks"), str());
        // The rows ask for the same few texts again and again: each is
        // looked up once per page.
        std::map<std::pair<str, str>, str> known;
        call.write(render_trunk_list(view, [&](const str& file, const str& entry) {
            auto [it, added] = known.try_emplace({file, entry});
            if (added) it->second = translate(file, entry, language);
            return it->second;
        }));
    } else if (str_equals_cstr(name, "all_trunks")) {
        if (!call.is_admin()) return false;
        str language = get_system_web_language();
        call.write(render_all_trunks(
            [&](const str& file, const str& entry) { return translate(file, entry, language); }));
    } else if (str_equals_cstr(name, "load_rates")) {
        // The page variable "rates": the rates of the trunk whose id the
        // named variable holds, for the administrators of its domain.
        if (!call.is_domain_admin()) return false;
        int trunk = str_to_int(call.lookup(call.word(1)));
        if (trunk > 0 && row_exists(trunks, trunk) &&
            str_to_int(get(trunks, trunk, "domain")) == call.c.domain_id)
            call.variable(str("rates")) = export_rates(trunk);
    } else {
        return false;
    }
    return true;
}
