// The live call lists, the call history rows and the CDR file appends.
#include "accounts/pages/call_lists.h"

#include "accounts/account_lookup.h"
#include "accounts/caller_display.h"
#include "accounts/date_forms.h"
#include "accounts/languages.h"
#include "accounts/pages/page_helpers.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const cdr_columns[] = {"domain", "primary_cid", "call_id", "from",    "to",
                                   "dir",    "type",        "start",   "connect", "end",
                                   "trunk",  "local",       "remote",  "recloc",  "cmc",
                                   "ipadr",  "cqdr",        "ivr_ext", "ivr_user"};

// Text for a table cell that is also safe inside a quoted attribute: the
// page's own line breaks and blanks, and quotes as character references.
str cell_text(const str& text) {
    str html = text_to_html(text);
    int n = str_length(html);
    bool quoted = false;
    for (int i = 0; i < n && !quoted; i++) {
        unsigned char c = str_char_at(html, i);
        quoted = c == '"' || c == '\'';
    }
    if (!quoted) return html;
    str out;
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(html, i);
        if (c == '"')
            str_append_cstr(out, "&#34;");
        else if (c == '\'')
            str_append_cstr(out, "&#39;");
        else
            str_append_char(out, c);
    }
    return out;
}

str nine_digits(int32_t id) {
    return str_from_int(id, 9);
}

// The live calls to list, in ascending id.
row_id_set selected_calls(bool domain_only, int domain_id) {
    return domain_only ? select_rows(cobjs, str("domain"), str_from_int(domain_id))
                       : select_all_rows(cobjs);
}

struct call_view {
    str start, caller, callee;
};

call_view view_of_call(int32_t call, int domain_id, const str& zone, const str& language) {
    int ia = str_to_int(get(cobjs, call, "ia"));
    return {format_date_time(get(cobjs, call, "ss"), zone, language, false, false),
            format_caller_display(get(cobjs, call, "from"), domain_id, str()),
            format_caller_display(get(cobjs, call, "to"), domain_id,
                                  ia == 0 ? str() : get_account_user(ia))};
}

void zone_and_language(bool domain_only, int domain_id, str& zone, str& language) {
    if (domain_only) {
        zone = get_domain_timezone(domain_id);
        language = get_domain_web_language(domain_id);
    } else {
        zone = get_system_timezone();
        language = read_setting("language_web");
        if (str_is_empty(language)) language = str("en");
    }
}

}  // namespace

str call_list_rows(bool domain_only, int domain_id, const str& page) {
    str zone, language;
    zone_and_language(domain_only, domain_id, zone, language);
    row_map rows;
    str link = escape_attribute(page);
    for (int32_t call : selected_calls(domain_only, domain_id)) {
        if (!row_exists(cobjs, call)) continue;
        call_view v = view_of_call(call, domain_id, zone, language);
        rows[nine_digits(call)] =
            str_format("<td>%s</td><td>%s</td><td>%s</td><td>%s</td>", cell_text(v.start),
                       cell_text(v.caller), cell_text(v.callee),
                       cell_text(get(cobjs, call, "state"))) +
            str_format(
                "<td><a href=\"%s?delete_call=%d\"><img src=\"img/delete.gif\" "
                "alt=\"End call\"></a></td>",
                link, call);
    }
    return format_map_rows(rows, true, false);
}

str call_list_xml(bool domain_only, int domain_id) {
    str zone, language;
    zone_and_language(domain_only, domain_id, zone, language);
    str out("<Calls>");
    int total = 0;
    for (int32_t call : selected_calls(domain_only, domain_id)) {
        if (!row_exists(cobjs, call)) continue;
        str trunk_names, codecs;
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call))) {
            int trunk = str_to_int(get(legs, leg, "trunk"));
            if (!str_is_empty(get(legs, leg, "trunk"))) {
                if (!str_is_empty(trunk_names)) str_append_char(trunk_names, '/');
                str_append(trunk_names, trunk == 0 ? str() : get(trunks, trunk, "name"));
            }
            str codec = str_field(get(legs, leg, "codec"), 0, '/');
            if (str_is_empty(codec)) continue;
            if (!str_is_empty(codecs)) str_append_char(codecs, ':');
            str_append(codecs, codec);
        }
        call_view v = view_of_call(call, domain_id, zone, language);
        str_append(out, str("<Call><Start>"));
        xml_escape_append(out, v.start);
        str_append(out, str("</Start><From>"));
        xml_escape_append(out, v.caller);
        str_append(out, str("</From><To>"));
        xml_escape_append(out, v.callee);
        str_append(out, str("</To><State>"));
        xml_escape_append(out, get(cobjs, call, "state"));
        str_append(out, str_format("</State><Index>%d</Index><Gain></Gain>", call));
        if (!str_is_empty(trunk_names)) {
            str_append(out, str("<Trunk>"));
            xml_escape_append(out, trunk_names);
            str_append(out, str("</Trunk>"));
        }
        if (!str_is_empty(codecs)) {
            str_append(out, str("<Codec>"));
            xml_escape_append(out, codecs);
            str_append(out, str("</Codec>"));
        }
        str_append(out, str("</Call>"));
        total++;
    }
    str_append(out, str_format("<Total>%d</Total></Calls>", total));
    return out;
}

bool cdr_start_and_duration(int32_t row_id, str& start, str& duration) {
    start = get(cdrt, row_id, "s");
    if (str_is_empty(start)) return false;
    str connect = get(cdrt, row_id, "c");
    if (!str_is_empty(connect)) {
        unsigned from = str_to_unsigned(connect), to = str_to_unsigned(get(cdrt, row_id, "e"));
        duration = str_from_unsigned(to >= from ? to - from : 0);
    }
    return true;
}

int cdr_list_limit() {
    str value = read_setting("cdr_list_size");
    str digits = value;
    if (str_length(digits) > 0 && (str_char_at(digits, 0) == ' ' || str_char_at(digits, 0) == '-'))
        digits = str_from(digits, 1);
    int n = str_length(digits);
    if (n == 0) return 30;
    for (int i = 0; i < n; i++)
        if (str_char_at(digits, i) < '0' || str_char_at(digits, i) > '9') return 30;
    return str_to_int(value);
}

str call_history_rows(bool domain_only, int domain_id, int row_limit) {
    str zone, language;
    zone_and_language(domain_only, domain_id, zone, language);
    row_map rows;
    str d("d");
    int32_t row = row_limit <= 0 ? 0
                  : domain_only  ? last_where(cdrt, d, str_from_int(domain_id))
                                 : last_row(cdrt);
    for (int done = 0; row != 0 && done < row_limit; done++) {
        str start, duration;
        cdr_start_and_duration(row, start, duration);
        str direction = get(cdrt, row, "o");
        str local = get(cdrt, row, "l");
        // The leg records write the direction as "O" and "I".
        bool out = str_equals_cstr(direction, "out") || str_equals_cstr(direction, "O");
        bool in = str_equals_cstr(direction, "in") || str_equals_cstr(direction, "I");
        str caller = format_caller_display(get(cdrt, row, "f"), domain_id, out ? local : str());
        str callee = format_caller_display(get(cdrt, row, "t"), domain_id, in ? local : str());
        str extra = get(cdrt, row, "x");
        if (!str_is_empty(extra)) callee = callee + str_format("(%s)", extra);
        int trunk = str_to_int(get(cdrt, row, "i"));
        str trunk_name = trunk == 0 ? str() : get(trunks, trunk, "name");
        str row_cells = str_format(
            "<td class=\"start\">%s</td><td class=\"from\">%s</td>                           "
            "<td class=\"to\">%s</td><td class=\"duration\">%s</td><td class=\"trunk\">%s</td>"
            "                           <td class=\"sipid\">%s</td><td class=\"dir\">%s</td>"
            "<td class=\"ip\">%s</td>                           ",
            format_date_time(start, zone, language, true, true), cell_text(caller),
            cell_text(callee), cell_text(format_duration(duration)), cell_text(trunk_name),
            cell_text(get(cdrt, row, "cid")), cell_text(direction), cell_text(get(cdrt, row, "p")));
        if (!domain_only) {
            int domain = str_to_int(get(cdrt, row, "d"));
            str_append(row_cells,
                       str_format("<td class=\"dom\">%s</td>",
                                  cell_text(domain == 0 ? str() : get_domain_name(domain))));
        }
        str_append(row_cells,
                   str_format("<td class=\"codec\">%s</td><td class=\"mos\">%s</td>",
                              cell_text(get(cdrt, row, "tc")), cell_text(get(cdrt, row, "mos"))));
        rows[nine_digits(row)] = row_cells;
        row = domain_only ? prev_where_same(cdrt, row, d) : prev_row(cdrt, row);
    }
    return format_list_rows(rows, true);
}

str cdr_file_header(const str& separator) {
    str line;
    for (const char* column : cdr_columns) {
        if (!str_is_empty(line)) str_append(line, separator);
        str_append_cstr(line, column);
    }
    return line + str("\r\n");
}

bool append_cdr_file(const str& path, const str& line) {
    str name = str_trim(path, str(" \t\r\n"));
    if (str_is_empty(name)) return false;
    if (!is_safe_file_name(name)) {
        log_format(LOG_APP, 3, "CDR URL: File name %s refused, it leads out of its folder", name);
        return false;
    }
    int n = str_length(line);
    if (n == 0 || str_char_at(line, n - 1) != '\n') {
        log_format(LOG_APP, 3, "CDR: Line for %s refused, it does not end a line", name);
        return false;
    }
    str data =
        file_exists(name) ? line : cdr_file_header(read_setting("cdr_field_seperator")) + line;
    return append_file_below(data, name);
}
