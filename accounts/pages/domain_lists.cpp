// The domain lists of the system administrator's pages.
#include "accounts/pages/domain_lists.h"

#include <map>

#include "accounts/account_lookup.h"
#include "accounts/pages/admin_lists.h"
#include "accounts/pages/page_helpers.h"
#include "base/escape.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str render_domain_table_rows(const str& switch_page, const str& edit_page,
                             const str& total_label,
                             const std::map<int, domain_account_figures>& counted) {
    row_map rows;
    int domain_total = 0, account_total = 0, registration_total = 0;
    const domain_account_figures none;
    str switch_link = escape_attribute(switch_page);
    str edit_link = escape_attribute(edit_page);
    for (int32_t alias_id = first(domain_alias); alias_id != 0;
         alias_id = next_row(domain_alias, alias_id)) {
        str alias = get(domain_alias, alias_id, "name");
        int domain_id = str_to_int(get(domain_alias, alias_id, "domain"));
        str primary = get(domains, domain_id, "name");
        auto found = counted.find(domain_id);
        const domain_account_figures& figures = found == counted.end() ? none : found->second;
        if (str_equals(alias, primary)) {
            domain_total++;
            account_total += figures.accounts;
            registration_total += figures.registered;
        }
        rows[alias] = str_format(
            "<td><input type=\"checkbox\" name=domain_%d /></td><td>%s</td>"
            "<td><a href=\"%s?gotodomain=%d\">%s</a></td><td>%d</td><td>%d</td>"
            "<td align=center><a href=\"%s?domainedit=%d\"><img src=\"img/edit.gif\"></a></td>",
            int(alias_id), text_to_html(alias), switch_link, domain_id, text_to_html(primary),
            figures.accounts, figures.registered, edit_link, domain_id);
    }
    return format_map_rows(rows, true, false) +
           format_domain_totals(domain_total, account_total, registration_total, total_label);
}

}  // namespace

str format_domain_table_rows(const str& switch_page, const str& edit_page, const str& total_label) {
    // Every domain's counts, however many names it has, counted again only
    // after the accounts or bindings changed; the rows made again only
    // after those counts, the domains or their names changed. Control half
    // only, under ctrl_run_mutex.
    uint64_t generation = 0;
    const std::map<int, domain_account_figures>& counted = cached_domain_accounts(&generation);
    static struct {
        bool built = false;
        uint64_t counts = 0, domains = 0, names = 0;
        str switch_page, edit_page, total_label, rows;
    } kept;
    if (kept.built && kept.counts == generation && kept.domains == domains.changes &&
        kept.names == domain_alias.changes && str_equals(kept.switch_page, switch_page) &&
        str_equals(kept.edit_page, edit_page) && str_equals(kept.total_label, total_label))
        return kept.rows;
    kept.rows = render_domain_table_rows(switch_page, edit_page, total_label, counted);
    kept.counts = generation;
    kept.domains = domains.changes;
    kept.names = domain_alias.changes;
    kept.switch_page = switch_page;
    kept.edit_page = edit_page;
    kept.total_label = total_label;
    kept.built = true;
    return kept.rows;
}

str format_domain_totals(int domains_counted, int accounts, int registered,
                         const str& total_label) {
    str out("<tr class=\"cText\">");
    for (int i = 0; i < 6; i++)
        str_append(out, str("<td>&nbsp;</td>"));
    str_append(out, str("</tr><tr class=\"cText\">"));
    const char* cell = "<td class=\"cStatusText\">%s</td>";
    str_append(out, str_format(cell, str("&nbsp;")));
    str_append(out, str_format(cell, text_to_html(total_label)));
    str_append(out, str_format(cell, str_from_int(domains_counted)));
    str_append(out, str_format(cell, str_from_int(accounts)));
    str_append(out, str_format(cell, str_from_int(registered)));
    str_append(out, str_format(cell, str("&nbsp;")));
    str_append(out, str("</tr>"));
    return out;
}

str format_domains_json() {
    std::map<int, int> registered;
    for (int32_t reg : select_rows(registrations, str("event"), str_empty))
        registered[str_to_int(get(registrations, reg, "domain"))]++;
    std::map<int, str> aliases;
    for (int32_t alias_id = first(domain_alias); alias_id != 0;
         alias_id = next_row(domain_alias, alias_id)) {
        str& names = aliases[str_to_int(get(domain_alias, alias_id, "domain"))];
        if (!str_is_empty(names)) str_append(names, str(","));
        str_append(names, str_format("%j", get(domain_alias, alias_id, "name")));
    }
    str objects;
    for (int32_t domain_id = first(domains); domain_id != 0;
         domain_id = next_row(domains, domain_id)) {
        str id_text = str_from_int(domain_id);
        auto names = aliases.find(domain_id);
        auto regs = registered.find(domain_id);
        if (!str_is_empty(objects)) str_append(objects, str(","));
        str_append(objects,
                   str_format("{\"id\":%d,\"name\":%j,\"alias\":[%s],\"country\":%j,"
                              "\"extensions\":%d,\"accounts\":%d,\"registrations\":%d}",
                              int(domain_id), get_domain_name(domain_id),
                              names == aliases.end() ? str() : names->second,
                              get(domains, domain_id, "country_code"),
                              count(users, str("domain"), id_text, str("type"), str("extensions")),
                              count(users, str("domain"), id_text),
                              regs == registered.end() ? 0 : regs->second));
    }
    return str_format("[%s]", objects);
}

str format_other_domains_select(const str& switch_page, int current_domain) {
    row_map options;
    int primaries = 0;
    str switch_link = escape_attribute(switch_page);
    for (int32_t alias_id = first(domain_alias); alias_id != 0;
         alias_id = next_row(domain_alias, alias_id)) {
        str alias = get(domain_alias, alias_id, "name");
        int domain_id = str_to_int(get(domain_alias, alias_id, "domain"));
        str primary = get(domains, domain_id, "name");
        if (!str_equals(alias, primary)) continue;
        primaries++;
        if (domain_id == current_domain) continue;
        options[alias] = str_format("<option value=\"%s?gotodomain=%d\">%s</option>", switch_link,
                                    domain_id, text_to_html(primary));
    }
    if (primaries <= 1) return str();
    return str_format(
        "<select class=\"cCombo\" onchange=\"location = "
        "this.options[this.selectedIndex].value;\">%sOther Domains %s%s</select>",
        str("<option>"), str("</option>"), format_map_rows(options, false, false));
}
