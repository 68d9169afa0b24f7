// Selection lists and data lists: select elements from tables and session
// variables, fixed option lists, the JSON arrays that page scripts read and
// the table rows of the administration lists.
#include <set>

#include "accounts/account_lookup.h"
#include "accounts/pages/admin_lists.h"
#include "accounts/pages/json_lists.h"
#include "accounts/pages/page_helpers.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/commands/address_lists.h"
#include "web/commands/command_hooks.h"
#include "web/commands/page_commands.h"
#include "web/commands/row_access.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/server/web_sessions.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

const char* const selected_mark = " selected=\"selected\"";

const char* mark_if(bool selected) {
    return selected ? selected_mark : "";
}

// The account the page is about, when the session may see it (else 0).
int page_account(const ssi_call& call) {
    int account = str_to_int(call.lookup(str("id")));
    return account != 0 && may_read_row(call, str("users"), account) ? account : 0;
}

bool has_domain(const ssi_call& call) {
    return row_exists(domains, call.c.domain_id);
}

str text(ssi_call& call, const str& key) {
    return translate_for_session(call.c, call.page, key);
}

void write_flags(ssi_call& call) {
    int account = page_account(call);
    int domain_id = get_account_domain(account);
    str column = call.word(1);
    str current = get_account_setting(account, column);
    str name = escape_attribute(column);
    call.write(
        str_format("<select id=\"%s\" name=\"%s\" onChange=\"%s(this);\" "
                   "class=\"cCombo\">\r\n",
                   name, name, escape_attribute(call.word(4))));
    call.write(
        str_format("<option value=\"\">%s</option>\r\n", xml_escape(text(call, call.word(2)))));
    call.write(str_format("<option value=\"specify\"%S>%s</option>\r\n",
                          mark_if(is(current, "specify")), xml_escape(text(call, call.word(3)))));
    int chosen = str_to_int(current);
    for (int flag : select_active_accounts2(str("type"), str("srvflags"), str("domain"),
                                            str_from_int(domain_id))) {
        int32_t row = str_to_int(get(users, flag, "id"));
        call.write(str_format("<option value=\"%d\"%S>%s</option>\r\n", flag,
                              mark_if(flag == chosen), xml_escape(get(srvflags, row, "display"))));
    }
    call.write(str("</select>\r\n"));
}

void write_greetings(ssi_call& call) {
    str context = str_is_empty(call.word(2)) ? call.page : call.word(2);
    int account = page_account(call);
    str personal = get_account_setting(account, str("personal"));
    unsigned char digit = str_char_at(str_field(personal, 1, '-'), 0);
    int current = digit >= '0' && digit <= '9' ? digit - '0' : 0;
    if (current == 0)
        current = str_equals_cstr(get_account_setting(account, str("name_use")), "true") ? 0 : 9;
    str name = escape_attribute(call.word(1));
    call.write(str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", name, name));
    str greet = xml_escape(translate_for_session(call.c, context, str("greet")));
    for (const str& item :
         split_to_set(get_account_setting(account, str("personal_greetings")), ' '))
        call.write(str_format("<option value=\"%d\"%S>%s %s</option>\r\n", str_to_int(item),
                              mark_if(str_to_int(item) == current), greet, xml_escape(item)));
    call.write(str_format("<option value=\"0\"%S>%s</option>\r\n", mark_if(current == 0),
                          xml_escape(translate_for_session(call.c, context, str("name")))));
    call.write(str_format("<option value=\"9\"%S>%s</option>\r\n", mark_if(current == 9),
                          xml_escape(translate_for_session(call.c, context, str("anonymous")))));
    call.write(str("</select>\r\n"));
}

std::set<int32_t> domain_dial_plans(int domain_id) {
    std::set<int32_t> plans;
    for (int32_t row : select_rows(dial_plan, str("domain"), str_from_int(domain_id)))
        plans.insert(row);
    for (int32_t row : select_rows(dial_plan, str("global"), str("true")))
        plans.insert(row);
    return plans;
}

void write_row_select(ssi_call& call, const table& t, const std::vector<int32_t>& rows) {
    str current = call.variable(call.word(1));
    call.write(
        str_format("<select name=\"%s\" size=\"1\" class=\"cCombo\">\r\n<option "
                   "value=\"\">%s</option>\r\n",
                   escape_attribute(call.word(2)), text_to_html(text(call, call.word(3)))));
    for (int32_t row : rows) {
        str id = str_from_int(row);
        call.write(str_format("<option value=\"%s\"%S>%s</option>\r\n", id,
                              mark_if(str_equals(current, id)), text_to_html(get(t, row, "name"))));
    }
    call.write(str("</select>\r\n"));
}

void write_locations(ssi_call& call) {
    str domain = str_from_int(call.c.domain_id);
    std::vector<int32_t> rows;
    for (int32_t row : select_rows(locations, str("user"), str_from_int(call.c.account_id),
                                   str("domain"), domain))
        rows.push_back(row);
    for (int32_t row : select_rows(locations, str("user"), str_empty, str("domain"), domain))
        rows.push_back(row);
    write_row_select(call, locations, rows);
}

void write_tables(ssi_call& call) {
    call.write(str("<option value=\"\">Please select an account</option>\r\n"));
    for (const char* name : {"extensions", "acds", "attendants", "hunts", "hoots", "conferences",
                             "orbits", "ivrnodes"})
        call.write(str_format("<option value=%S>%S</option>\r\n", name, name));
}

void write_columns(ssi_call& call) {
    str name = call.word(1);
    if (!is_table_name(name)) return;
    str piece(
        "<select id=\"col_names\" name=\"col_names\" class=\"cCombo\">\r\n<option "
        "value=\"\">Please select the setting</option>\r\n");
    for (const str& column : column_names(find_table(name)))
        if (!str_is_empty(column))
            str_append(piece, str_format("<option value=\"%s\">%s</option>\r\n", column, column));
    str_append(piece, str("</select>"));
    call.write(escape_script_string(piece));
}

void write_dial_plans_json(ssi_call& call) {
    str out("[");
    for (int32_t row : domain_dial_plans(call.c.domain_id)) {
        if (str_length(out) > 1) str_append_char(out, ',');
        str_append(out,
                   str_format("{\"id\":\"%d\",\"name\":%j}", row, get(dial_plan, row, "name")));
    }
    str_append_char(out, ']');
    call.write(json_for_page(out));
}

void write_cache_files(ssi_call& call) {
    str names = page_hooks.cache_filenames ? page_hooks.cache_filenames() : str();
    row_map rows;
    str page = escape_attribute(call.page);
    for (const str& item : split_to_list(names, ',')) {
        str name = str_trim(item, str_whitespace);
        if (str_is_empty(name)) continue;
        str shown = xml_escape(name);
        rows[name] = str_format(
            "<td></td><td class=\"cText\">%s</td><td><a "
            "href=\"%s?clear_wavcache=true&amp;file=%s\" onclick=\"return "
            "confirm_clear();\"><img src=\"img/delete.gif\"></a></td>",
            shown, page, escape_attribute(url_encode(name)));
    }
    for (auto& [key, row] : rows)
        call.write(str_format("<tr>%s</tr>\r\n", row));
}

// A number word, or the default when the word is empty.
int number_or(const str& word, int fallback) {
    return str_is_empty(word) ? fallback : str_to_int(word);
}

// The commands only a system administrator's session may run; false in any
// other, so that they end as unknown commands.
bool run_admin_list(ssi_call& call, const str& name) {
    if (!is(name, "list_access") && !is(name, "json_access") && !is(name, "did_list") &&
        !is(name, "buckets"))
        return false;
    if (!call.is_admin()) return false;
    if (is(name, "list_access"))
        call.write(access_list_html(call.page, call.lookup(str("lang"))));
    else if (is(name, "json_access"))
        call.write(access_list_json());
    else if (is(name, "did_list"))
        call.write(global_number_rows());
    else
        call.write(memory_bucket_rows(number_or(call.word(1), 1), number_or(call.word(2), 20)));
    return true;
}

}  // namespace

const char* const data_list_command_names[] = {
    "list_flags",         "list_greetings", "dialplan_select", "location_select", "list_tables",
    "list_columns",       "json_dialplans", "json_messages",   "list_recordings", "list_trunks",
    "list_registrations", "json_access",    "list_access",     "did_list",        "list_outbounds",
    "audio_cache_files",  "buckets",        nullptr,
};

bool run_data_list_command(ssi_call& call) {
    const str& name = call.name;
    if (run_admin_list(call, name)) return true;
    str out;
    if (is(name, "list_flags")) {
        write_flags(call);
    } else if (is(name, "list_greetings")) {
        write_greetings(call);
    } else if (is(name, "dialplan_select")) {
        std::set<int32_t> plans = domain_dial_plans(call.c.domain_id);
        write_row_select(call, dial_plan, std::vector<int32_t>(plans.begin(), plans.end()));
    } else if (is(name, "location_select")) {
        write_locations(call);
    } else if (is(name, "list_tables")) {
        write_tables(call);
    } else if (is(name, "list_columns")) {
        write_columns(call);
    } else if (is(name, "json_dialplans")) {
        write_dial_plans_json(call);
    } else if (is(name, "json_messages")) {
        messages_json(page_account(call), out);
        call.write(json_for_page(out));
    } else if (is(name, "list_recordings")) {
        if (page_account(call) == 0) return true;
        recordings_json(page_account(call), str_to_int(call.word(1)), out);
        call.write(json_for_page(out));
    } else if (is(name, "list_trunks")) {
        if (!has_domain(call)) return true;
        trunks_json(call.c.domain_id, out);
        call.write(json_for_page(out));
    } else if (is(name, "list_registrations")) {
        if (!has_domain(call)) return true;
        registrations_json(call.c.domain_id, out);
        call.write(json_for_page(out));
    } else if (is(name, "list_outbounds")) {
        if (page_account(call) == 0) return true;
        call.write(outbound_rows(call.word(1), page_account(call), call.c.domain_id));
    } else if (is(name, "audio_cache_files")) {
        write_cache_files(call);
    } else {
        return false;
    }
    return true;
}
