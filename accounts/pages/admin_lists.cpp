// Administration lists of the pages.
#include "accounts/pages/admin_lists.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/date_forms.h"
#include "accounts/pages/page_helpers.h"
#include "accounts/registrations.h"
#include "base/date_format.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory_stats.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// Columns that hold passwords and PINs in clear or as digests.
const char* const secret_columns[] = {"password",  "web_pass", "mb_pin", "reg_pass",
                                      "prov_pass", "prov_pin", "pass"};

bool is_secret_column(const table& t, const str& column) {
    if (is_encrypted(t, column)) return true;
    for (const char* name : secret_columns)
        if (str_equals_cstr(column, name)) return true;
    return false;
}

str padded_id(int32_t id) {
    return str_from_int(id, 9);
}

str cell(const str& value) {
    return str_format("<td>%s</td>", xml_escape(value));
}

}  // namespace

str mac_list_rows(int domain_id) {
    str out;
    for (int32_t account : select_rows(users, str("domain"), str_from_int(domain_id))) {
        if (!is_extension(account)) continue;
        str mac = get_account_setting(account, str("mac"));
        if (str_is_empty(mac)) continue;
        str_append(out, str_format("<tr>%s%s</tr>", cell(get_account_user(account)), cell(mac)));
    }
    return out;
}

str registration_rows() {
    row_map rows;
    for (int32_t reg = first(registrations); reg != 0; reg = next_row(registrations, reg)) {
        str domain = get_domain_name(str_to_int(get(registrations, reg, "domain")));
        str user = get_account_user(str_to_int(get(registrations, reg, "tuser")));
        str address = get(registrations, reg, "adr");
        if (str_is_empty(address)) address = get(registrations, reg, "contact");
        // Byte 1 sorts below every name byte: account 4 comes before 41.
        str key = domain + str("\x01") + user + str("\x01") + padded_id(reg);
        rows[key] = cell(domain) + cell(user) + cell(address) +
                    cell(get(registrations, reg, "user_agent")) +
                    cell(get(registrations, reg, "callid"));
    }
    return format_map_rows(rows, true, false);
}

str custom_template_rows(bool domain_templates, bool account_templates, int domain_id,
                         int account_id, const str& language) {
    row_id_set selected;
    if (account_templates)
        selected = select_rows(webpages, str("domain"), str_from_int(domain_id), str("user"),
                               str_from_int(account_id));
    else if (domain_templates)
        selected =
            select_rows(webpages, str("domain"), str_from_int(domain_id), str("user"), str_empty);
    else
        selected = select_rows(webpages, str("domain"), str_empty);
    row_map rows;
    const char* gap = "                                  ";
    for (int32_t row : selected) {
        str name = get(webpages, row, "name");
        str in_script = escape_attribute(escape_script_string(name));
        rows[name + str_from_int(row)] = str_format(
            "<td>%s</td><td>%s</td>%S<td><img src=\"img/edit.gif\" onclick=\"return "
            "modify_template('%s');\"></td>%S<td><img src=\"img/revert.gif\" onclick=\"return "
            "revert_to_default('%s');\"></td>",
            xml_escape(name), xml_escape(get(webpages, row, "timestamp")), gap, in_script, gap,
            in_script);
    }
    if (rows.empty())
        rows[str("none")] =
            str_format("<td>%s</td><td></td><td></td><td></td>",
                       xml_escape(hooks.translate(str_empty, str("no_change"), language)));
    return format_map_rows(rows, true, false);
}

str column_dump_rows(const str& table_name, const str& column, int first_position, int count) {
    if (!is_table_name(table_name)) {
        log_format(LOG_WEBSERVER, 5, "Table %s does not exist", table_name);
        return str_empty;
    }
    table& t = find_table(table_name);
    if (column_index(t, column) < 0) {
        log_format(LOG_WEBSERVER, 5, "Table %s does not have column %s", table_name, column);
        return str_empty;
    }
    if (count_rows(t) == 0 || count_rows(t) < first_position) {
        log_format(LOG_WEBSERVER, 5, "Table %s does not have %d entires", table_name,
                   first_position);
        return str_empty;
    }
    if (count > column_dump_limit) count = column_dump_limit;
    bool masked = is_secret_column(t, column);
    str out;
    int position = 1;
    for (int32_t row = first(t); row != 0 && position < first_position + count;
         row = next_row(t, row), position++) {
        if (position < first_position) continue;
        str value = masked ? str("********") : get(t, row, column);
        str_append(out, str_format("<tr><td></td><td class=\"cText\">%m</td></tr>", value));
    }
    return out;
}

str memory_bucket_rows(int first_class, int last_class) {
    str out;
    // The pool has 21 classes; a wider range repeats the last.
    if (last_class - first_class > 100) last_class = first_class + 100;
    for (int k = first_class; k <= last_class; k++) {
        int size = 0, blocks = 0;
        get_buffer_count(k - 1, size, blocks);
        str_append(out, str_format("<tr class=\"cText\"><td>%d</td><td>%d</td><td>%d</td></tr>", k,
                                   size, blocks));
    }
    str_append(out, str_format("<tr class=\"cText\"><td>%d</td><td>other</td><td>%d</td></tr>",
                               last_class + 1, get_other_count()));
    return out;
}

int count_registered_extensions(int domain_id) {
    std::set<int> extensions_of_domain;
    for (int account : select_active_accounts(str("domain"), str_from_int(domain_id)))
        if (is_extension(account)) extensions_of_domain.insert(account);
    if (extensions_of_domain.empty()) return 0;
    time_ms now = time_ms_now();
    time_ns now_clock = time_ns_now();
    auto valid = [now, now_clock](int32_t reg) {
        return row_exists(registrations, reg) &&
               registration_unexpired(get(registrations, reg, "date"), now, now_clock);
    };
    // A binding counts once per account, whether named by the row or by an
    // index row.
    std::set<std::pair<int, int32_t>> bindings;
    for (int32_t reg : select_rows(registrations, str("domain"), str_from_int(domain_id),
                                   str("event"), str_empty)) {
        int account = str_to_int(get(registrations, reg, "tuser"));
        if (extensions_of_domain.count(account) && valid(reg)) bindings.insert({account, reg});
    }
    for (int32_t id = first(regidx); id != 0; id = next_row(regidx, id)) {
        if (!str_is_empty(get(regidx, id, "event"))) continue;
        int account = str_to_int(get(regidx, id, "user"));
        int32_t reg = str_to_int(get(regidx, id, "reg"));
        if (extensions_of_domain.count(account) && valid(reg)) bindings.insert({account, reg});
    }
    return int(bindings.size());
}

namespace {

// The first expiry among the bindings a count took: the count holds until
// then, unless a table it read changes first.
struct expiry_bound {
    time_ns clock = 0;  // the registrar's form, monotonic; 0: none
    time_ms wall = 0;   // a wall-clock text; 0: none
    void note(const str& date) {
        if (str_length(date) == 16) {
            time_ns expiry = time_ns_from_hex(date);
            if (expiry != 0) {
                if (clock == 0 || expiry < clock) clock = expiry;
                return;
            }
        }
        time_ms expiry = read_registration_time(date);
        if (wall == 0 || expiry < wall) wall = expiry;
    }
    bool passed() const {
        return (clock != 0 && time_ns_now() >= clock) || (wall != 0 && time_ms_now() >= wall);
    }
};

std::map<int, domain_account_figures> count_all_domain_accounts(expiry_bound& bound) {
    // Plain arrays by row id instead of trees: at thousands of domains the
    // walks over every account and registration stay linear and in cache.
    // Ids too sparse for an array (never so in a table filled by the
    // system) go to a hash table.
    int32_t last_account = last_row(users);
    bool dense = last_account >= 0 && last_account <= 4 * table_size(users) + 4096;
    std::vector<int> domain_by_account(dense ? size_t(last_account) + 1 : 0, -1);
    std::unordered_map<int, int> sparse_domain_by_account;
    auto domain_of = [&](int account) {
        if (dense) return account >= 0 && account <= last_account ? domain_by_account[size_t(account)]
                                                                  : -1;
        auto it = sparse_domain_by_account.find(account);
        return it == sparse_domain_by_account.end() ? -1 : it->second;
    };
    int32_t last_domain = std::max(last_row(domains), 0);
    std::vector<domain_account_figures> known(size_t(last_domain) + 1);
    std::unordered_map<int, domain_account_figures> others;  // accounts of no domain row
    auto figures_of = [&](int domain_id) -> domain_account_figures& {
        return domain_id >= 0 && domain_id <= last_domain ? known[size_t(domain_id)]
                                                          : others[domain_id];
    };
    // Each row is found once and its cells read by column: the same tests
    // as is_account_disabled and is_extension.
    const int disabled_column = column_index(users, "disabled");
    const int domain_column = column_index(users, "domain");
    const int type_column = column_index(users, "type");
    const str true_text("true"), extension_type("extensions");
    for (int32_t account = first(users); account != 0; account = next_row(users, account)) {
        const table_row& row = get_row_record(users, account);
        if (cell_equals(row, disabled_column, true_text)) continue;
        int domain_id = str_to_int(row_cell_str(row, domain_column));
        figures_of(domain_id).accounts++;
        if (!cell_equals(row, type_column, extension_type) || domain_id < 0) continue;
        if (dense)
            domain_by_account[size_t(account)] = domain_id;
        else
            sparse_domain_by_account[account] = domain_id;
    }
    time_ms now = time_ms_now();
    time_ns now_clock = time_ns_now();
    // As count_registered_extensions: a binding once per account, named by
    // its row (in the account's domain) or by an index row.
    const int event_column = column_index(registrations, "event");
    const int user_column = column_index(registrations, "tuser");
    const int reg_domain_column = column_index(registrations, "domain");
    const int date_column = column_index(registrations, "date");
    // Whether the binding row names the account itself: then the row walk
    // counts it.
    auto counted_by_row = [&](const table_row& row, int account) {
        if (row_cell(row, event_column).length != 0) return false;
        if (str_to_int(row_cell_str(row, user_column)) != account) return false;
        int domain_id = domain_of(account);
        return domain_id >= 0 && str_to_int(row_cell_str(row, reg_domain_column)) == domain_id &&
               registration_unexpired(row_cell_str(row, date_column), now, now_clock);
    };
    for (int32_t reg = first(registrations); reg != 0; reg = next_row(registrations, reg)) {
        const table_row& row = get_row_record(registrations, reg);
        int account = str_to_int(row_cell_str(row, user_column));
        if (!counted_by_row(row, account)) continue;
        figures_of(domain_of(account)).registered++;
        bound.note(row_cell_str(row, date_column));
    }
    std::set<std::pair<int, int32_t>> indexed;
    for (int32_t id = first(regidx); id != 0; id = next_row(regidx, id)) {
        if (!str_is_empty(get(regidx, id, "event"))) continue;
        int account = str_to_int(get(regidx, id, "user"));
        int32_t reg = str_to_int(get(regidx, id, "reg"));
        if (domain_of(account) < 0 || !row_exists(registrations, reg)) continue;
        const table_row& row = get_row_record(registrations, reg);
        if (counted_by_row(row, account) ||
            !registration_unexpired(row_cell_str(row, date_column), now, now_clock))
            continue;
        if (!indexed.insert({account, reg}).second) continue;
        figures_of(domain_of(account)).registered++;
        bound.note(row_cell_str(row, date_column));
    }
    std::map<int, domain_account_figures> out(others.begin(), others.end());
    for (size_t d = 0; d < known.size(); d++)
        if (known[d].accounts != 0 || known[d].registered != 0) out[int(d)] = known[d];
    return out;
}

}  // namespace

std::map<int, domain_account_figures> count_domain_accounts() {
    expiry_bound bound;
    return count_all_domain_accounts(bound);
}

const std::map<int, domain_account_figures>& cached_domain_accounts(uint64_t* generation) {
    // Control half only, under ctrl_run_mutex, like every reader here.
    static struct {
        bool built = false;
        uint64_t users = 0, registrations = 0, regidx = 0, generation = 0;
        expiry_bound bound;
        std::map<int, domain_account_figures> figures;
    } cache;
    if (cache.built && cache.users == users.changes &&
        cache.registrations == registrations.changes && cache.regidx == regidx.changes &&
        !cache.bound.passed()) {
        if (generation) *generation = cache.generation;
        return cache.figures;
    }
    cache.bound = expiry_bound();
    cache.figures = count_all_domain_accounts(cache.bound);
    cache.users = users.changes;
    cache.registrations = registrations.changes;
    cache.regidx = regidx.changes;
    cache.built = true;
    cache.generation++;
    if (generation) *generation = cache.generation;
    return cache.figures;
}

str month_day_year(uint32_t seconds, const str& zone) {
    str local = format_local_time(seconds, zone);
    return str_format("%s/%s/%s %s", str_field(local, 1, ' '), str_field(local, 2, ' '),
                      str_field(local, 0, ' '), str_field(local, 3, ' '));
}

str conference_schedule_rows(int domain_id, int account_id) {
    row_map rows;
    str zone = get_domain_timezone(domain_id);
    for (int32_t row : select_rows(schedules, str("id"), str_from_int(account_id))) {
        int moderator = str_to_int(get(schedules, row, "moderator"));
        int32_t alias = moderator == 0 ? 0 : str_to_int(get(users, moderator, "alias"));
        str name = alias == 0 ? str() : get(user_alias, alias, "display");
        if (alias == 0 || !row_exists(user_alias, alias)) name = str("Unknown");
        str start = get(schedules, row, "start");
        rows[start + str_from_int(row)] =
            cell(get(schedules, row, "name")) + cell(name) +
            cell(month_day_year(str_to_unsigned(start), zone)) +
            cell(month_day_year(str_to_unsigned(get(schedules, row, "end")), zone)) +
            cell(get(schedules, row, "status")) + cell(get(schedules, row, "record"));
    }
    return format_map_rows(rows, true, false);
}

str global_number_rows() {
    row_map rows;
    for (int32_t alias = first(user_alias); alias != 0; alias = next_row(user_alias, alias)) {
        str name = get(user_alias, alias, "name");
        if (str_length(name) == 0 || str_char_at(name, 0) != '+') continue;
        int account = str_to_int(get(user_alias, alias, "user"));
        str domain = get_domain_name(str_to_int(get(user_alias, alias, "domain")));
        str display = get_account_display_name(account);
        str user = get_account_user(account);
        str label = str_is_empty(display) ? user : str_format("%s(%s)", display, user);
        rows[domain + name] = str_format("<td>%s</td><td>%s</td><td>%s</td>", text_to_html(name),
                                         text_to_html(domain), text_to_html(label));
    }
    return format_map_rows(rows, true, true);
}

str outbound_rows(const str& table_name, int account_id, int domain_id) {
    if (!is_table_name(table_name)) {
        log_format(LOG_WEBSERVER, 2, "Table %s does not exist", table_name);
        return str_empty;
    }
    str zone = get_domain_timezone(domain_id);
    str language = hooks.get_domain_web_language(domain_id);
    row_map rows;
    for (int32_t row : select_rows(outbounds, str("user"), str_from_int(account_id))) {
        str time = get(outbounds, row, "time");
        str when = str_is_empty(time) ? str() : format_date_time(time, zone, language, true, true);
        rows[padded_id(row)] = str_format(
            "<td><input type=\"checkbox\" name=ob_%d /></td><td>%s</td><td>%s</td><td>%s</td>", row,
            text_to_html(get(outbounds, row, "number")),
            text_to_html(get(outbounds, row, "status")), text_to_html(when));
    }
    return format_map_rows(rows, true, false);
}
