// The template evaluator: placeholder scanning, the control words and the
// two loops; the values come from the parameter catalogue.
#include "provisioning/pnp_evaluate.h"

#include <set>

#include "accounts/account_lookup.h"
#include "base/escape.h"
#include "base/log.h"
#include "base/regex_rule.h"
#include "calls/registrar_decisions.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_parameters.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The deepest nesting of parameter values and loop bodies: a value that
// names itself stops here.
constexpr int max_depth = 8;

const str placeholder_trim(" \t\r\n");

bool is_field_separator(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Field 0 (lower-cased) is the name, the others its arguments; rest is the
// text after the name.
void split_inner(const str& inner, str& name, std::vector<str>& arguments, str& rest) {
    int n = str_length(inner);
    int i = 0;
    bool first = true;
    while (i < n) {
        while (i < n && is_field_separator(str_char_at(inner, i)))
            i++;
        if (i >= n) break;
        int from = i;
        while (i < n && !is_field_separator(str_char_at(inner, i)))
            i++;
        str field = str_substr(inner, from, i - from);
        if (first) {
            // The one name whose case matters: it asks for the transport in
            // capitals.
            name = str_equals_cstr(field, "outbound-TRANSPORT") ? field : str_lower(field);
            rest = str_trim(str_from(inner, i), placeholder_trim);
            first = false;
        } else {
            arguments.push_back(field);
        }
    }
}


// Takes the loop body up to the end word; rest becomes the text after it
// (or after the last placeholder when the end word is missing).
str collect_body(str& rest, const char* end_word) {
    str body, before, inner, after;
    str scan = rest;
    while (find_placeholder(scan, before, inner, after)) {
        if (str_equals_cstr(inner, end_word)) {
            str_append(body, before);
            rest = after;
            return body;
        }
        body = body + before + str("{") + inner + str("}");
        scan = after;
    }
    rest = scan;
    return body;
}

// The account's last activity; other ids are ignored by the stamp.
void stamp_last_use(int account_id) {
    if (account_id != 0 && registrar_hooks.update_lastcall) registrar_hooks.update_lastcall(account_id);
}

void loop_bounds(const std::vector<str>& arguments, int& first, int& limit) {
    str f = pnp_argument(arguments, 0), l = pnp_argument(arguments, 1);
    first = str_is_empty(f) ? 1 : str_to_int(f);
    limit = str_is_empty(l) ? 9999 : str_to_int(l);
}

std::vector<int> address_book_entries(const std::vector<int>& accounts) {
    std::set<int> ids;
    for (int account : accounts) {
        str domain = str_from_int(get_account_domain(account));
        for (int32_t row : select_rows(adrbook, str("domain"), domain, str("user"),
                                       str_from_int(account)))
            ids.insert(row);
        for (int32_t row : select_rows(adrbook, str("domain"), domain, str("user"), str()))
            ids.insert(row);
    }
    return std::vector<int>(ids.begin(), ids.end());
}

str nested(const pnp_context& outer, const str& text, const std::vector<int>& accounts,
           int loop_count, const str& file_name, const str& encoding, bool address_book_entry);

str evaluate(pnp_context& c, const str& template_text) {
    str output, before, inner, after;
    str rest = template_text;
    bool on = true;
    pnp_request_values& values = *c.values;
    while (find_placeholder(rest, before, inner, after)) {
        if (on) str_append(output, before);
        rest = after;
        str name, tail;
        std::vector<str> arguments;
        split_inner(inner, name, arguments, tail);
        if (str_is_empty(name)) continue;
        if (str_equals_cstr(name, "if_parm") || str_equals_cstr(name, "ifn_parm")) {
            bool equal = str_equals(values[pnp_argument(arguments, 0)], pnp_argument(arguments, 1));
            if (equal != str_equals_cstr(name, "if_parm")) on = false;
        } else if (str_equals_cstr(name, "if_gt")) {
            str parameter = pnp_argument(arguments, 0);
            int32_t row = find_row(pnp_parms, str("name"), parameter);
            if (row == 0) pnp_log(c, 7, str_format("PnP parameter %s not found", parameter));
            if (row == 0 || str_to_int(get(pnp_parms, row, "value")) <=
                                str_to_int(pnp_argument(arguments, 1)))
                on = false;
        } else if (str_equals_cstr(name, "fi_parm") || str_equals_cstr(name, "fin_parm") ||
                   str_equals_cstr(name, "fi_gt")) {
            on = true;
        } else if (str_equals_cstr(name, "if_button") || str_equals_cstr(name, "ifn_button")) {
            if (pnp_account(c) != 0) {
                str type = pnp_button_type(c, pnp_argument(arguments, 0));
                bool same = str_equals(type, pnp_argument(arguments, 1));
                if (str_equals_cstr(name, "if_button") ? str_is_empty(type) || same
                                                       : !str_is_empty(type) && !same)
                    on = false;
            }
        } else if (str_equals_cstr(name, "fi_button") || str_equals_cstr(name, "fin_button")) {
            if (pnp_account(c) != 0) on = true;
        } else if (str_equals_cstr(name, "use-account")) {
            int n = str_to_int(pnp_argument(arguments, 0));
            c.current_id = 0;
            for (size_t i = 0; n > 0 && i < c.accounts->size(); i++, n--)
                c.current_id = (*c.accounts)[i];
        } else if (str_equals_cstr(name, "ere")) {
            str source = values[pnp_argument(arguments, 1)];
            values[pnp_argument(arguments, 0)] = regex_substitute(source, pnp_argument(arguments, 2));
        } else if (str_equals_cstr(name, "loop-start") || str_equals_cstr(name, "adrbook-start")) {
            bool accounts_loop = str_equals_cstr(name, "loop-start");
            str body = collect_body(rest, accounts_loop ? "loop-end" : "adrbook-end");
            int first, limit;
            loop_bounds(arguments, first, limit);
            std::vector<int> items = accounts_loop ? *c.accounts : address_book_entries(*c.accounts);
            int i = 0;
            for (; static_cast<size_t>(i) < items.size() && i + first < limit; i++)
                if (on)
                    str_append(output, nested(c, body, {items[size_t(i)]}, i + first, c.file_name,
                                              c.encoding, !accounts_loop));
            c.loop_count = i;
        } else if (!on) {
            continue;
        } else if (str_equals_cstr(name, "open-curly")) {
            str_append_char(output, '{');
        } else if (str_equals_cstr(name, "close-curly")) {
            str_append_char(output, '}');
        } else if (str_equals_cstr(name, "password-start") || str_equals_cstr(name, "password-end")) {
        } else if (str_equals_cstr(name, "loop-count") || str_equals_cstr(name, "lc")) {
            str_append(output, str_from_int(c.loop_count + str_to_int(pnp_argument(arguments, 0))));
        } else if (str_equals_cstr(name, "parameter")) {
            str parameter = pnp_argument(arguments, 0);
            int32_t row = find_row(pnp_parms, str("name"), parameter);
            if (row == 0) {
                pnp_log(c, 7, str_format("PnP parameter %s not found", parameter));
            } else if (c.depth + 1 >= max_depth) {
                pnp_log(c, 3, str_format("PnP parameter %s nested deeper than %d levels: left empty",
                                          parameter, max_depth));
            } else {
                str_append(output, nested(c, get(pnp_parms, row, "value"), *c.accounts, 0,
                                          c.file_name, c.encoding, c.address_book_entry));
            }
        } else {
            append_pnp_parameter(c, name, arguments, tail, output);
        }
    }
    if (on) str_append(output, rest);
    return output;
}

// One evaluation below the outer one; empty beyond the depth limit. An
// account list (not an address-book entry) has its first account's last
// use stamped.
str nested(const pnp_context& outer, const str& text, const std::vector<int>& accounts,
           int loop_count, const str& file_name, const str& encoding, bool address_book_entry) {
    if (outer.depth + 1 >= max_depth) return str();
    pnp_context c;
    c.file_name = file_name;
    c.encoding = encoding;
    c.accounts = &accounts;
    c.current_id = accounts.empty() ? 0 : accounts.front();
    c.values = outer.values;
    c.loop_count = loop_count;
    c.depth = outer.depth + 1;
    c.address_book_entry = address_book_entry;
    if (!address_book_entry) stamp_last_use(c.current_id);
    return evaluate(c, text);
}

}  // namespace

void pnp_log(const pnp_context& c, int level, const str& message) {
    int account = pnp_account(c);
    int domain = account != 0 ? get_account_domain(account) : 0;
    if (log_enabled(LOG_PROV, level)) log_add_message(LOG_PROV, level, 0, message, str_empty);
    if (domain >= 1 && log_enabled_domain(LOG_PROV, level, domain))
        log_add_message(LOG_PROV, level, domain, message, str_empty);
}

bool find_placeholder(const str& text, str& before, str& inner, str& after) {
    // Every rendering scans its template through here: the bytes are read
    // in place, and only the pieces found are taken out.
    int n = str_length(text);
    const char* p = n > 0 ? str_data(text) : nullptr;
    int open = -1;
    for (int i = 0; i < n; i++) {
        char b = p[i];
        if (b == '{') open = i;
        if (b == '}' && open >= 0) {
            int from = open + 1, to = i;
            while (from < to && is_field_separator(static_cast<unsigned char>(p[from])))
                from++;
            while (to > from && is_field_separator(static_cast<unsigned char>(p[to - 1])))
                to--;
            before = str_left(text, open);
            inner = str_substr(text, from, to - from);
            after = str_from(text, i + 1);
            return true;
        }
    }
    return false;
}

str pnp_escape_value(const str& value, const str& encoding) {
    return str_equals_cstr(encoding, "xml") ? xml_escape(value) : value;
}

str substitute_placeholders(const str& text, const std::map<str, str, str_less_fn>& values) {
    str output, before, inner, after;
    str rest = text;
    while (find_placeholder(rest, before, inner, after)) {
        str_append(output, before);
        auto found = values.find(str_lower(inner));
        if (found != values.end()) str_append(output, found->second);
        rest = after;
    }
    str_append(output, rest);
    return output;
}

bool pnp_evaluate_file(const pnp_context& outer, const str& text, const str& file_name,
                       const str& encoding, str& output) {
    if (outer.depth + 1 >= max_depth) {
        pnp_log(outer, 3, str_format("PnP file %s nested deeper than %d levels: left empty",
                                     file_name, max_depth));
        return false;
    }
    output = nested(outer, text, *outer.accounts, 0, file_name, encoding, outer.address_book_entry);
    return true;
}

str pnp_evaluate(const str& template_text, const str& file_name, const str& encoding,
                 const std::vector<int>& accounts, pnp_request_values& values, int loop_count) {
    if (pnp_definitions.find(file_name) == pnp_definitions.end()) return str();
    pnp_context c;
    c.file_name = file_name;
    c.encoding = encoding;
    c.accounts = &accounts;
    c.current_id = accounts.empty() ? 0 : accounts.front();
    c.values = &values;
    c.loop_count = loop_count;
    stamp_last_use(c.current_id);
    return evaluate(c, template_text);
}
