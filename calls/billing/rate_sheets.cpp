// Rates as comma-separated text.
#include "calls/billing/rate_sheets.h"

#include "base/csv_text.h"
#include "base/log.h"
#include "calls/billing/amounts.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const rate_columns[] = {"name", "prefix", "price", "period", "upfront", "dir"};

bool is_rate_prefix(const str& prefix) {
    if (str_equals_cstr(prefix, "*") || str_is_number(prefix)) return true;
    return str_length(prefix) > 1 && str_char_at(prefix, 0) == '+' &&
           str_is_number(str_from(prefix, 1));
}

// A number, or two numbers joined by a point (such as 0.05), which the
// arithmetic on amounts can also read.
bool is_rate_price(const str& price) {
    micro_amount value = 0;
    int digits = 0;
    bool shape = str_is_number(price) || (str_is_number(str_field(price, 0, '.')) &&
                                          str_is_number(str_field(price, 1, '.')));
    return shape && parse_amount(price, value, digits);
}

// The first line of text, ended by CR, LF or both, taken off it.
str take_comment_line(str& text) {
    int n = str_length(text), i = 0;
    while (i < n && str_char_at(text, i) != '\r' && str_char_at(text, i) != '\n')
        i++;
    str line = str_left(text, i);
    if (i < n && str_char_at(text, i) == '\r') i++;
    if (i < n && str_char_at(text, i) == '\n') i++;
    text = str_from(text, i);
    return line;
}

}  // namespace

str export_rates(int trunk) {
    str out;
    str currency = get(trunks, trunk, "cur");
    if (!str_is_empty(currency)) str_append(out, str_format("#Currency: %s\r\n", currency));
    for (int32_t rate : select_rows(rates, str("trunk"), str_from_int(trunk))) {
        str fields[6];
        int used = 0;
        for (int i = 0; i < 6; i++) {
            fields[i] = get(rates, rate, rate_columns[i]);
            if (!str_is_empty(fields[i])) used = i + 1;
        }
        for (int i = 0; i < used; i++) {
            if (i) str_append_char(out, ',');
            str_append(out, csv_quote(fields[i], ','));
        }
        str_append(out, str_crlf);
    }
    return out;
}

int import_rates(int trunk, const str& sheet) {
    str currency("USD");
    str text = sheet;
    int line_number = 0, added = 0;
    str trunk_name = get(trunks, trunk, "name");
    while (!str_is_empty(text)) {
        line_number++;
        if (str_char_at(text, 0) == '#') {
            str line = str_trim_left_char(take_comment_line(text), '#');
            if (str_equals_nocase_cstr(str_trim(str_field(line, 0, ':'), str_whitespace),
                                       "currency"))
                currency = str_trim(str_field(line, 1, ':'), str_whitespace);
            continue;
        }
        str line = csv_next_line(text);
        if (str_is_empty(str_trim(line, str_whitespace))) continue;
        str fields[6];
        for (str& f : fields)
            f = csv_next_field(line, ',');
        if (!is_rate_prefix(fields[1]) || !is_rate_price(fields[2])) {
            log_format(LOG_BILL, 3,
                       "Trunk %s: rate line %d skipped, prefix %s or price %s is not valid",
                       trunk_name, line_number, fields[1], fields[2]);
            continue;
        }
        fields[5] = str(str_equals_cstr(str_lower(fields[5]), "i") ? "i" : "");
        int32_t rate = new_row(rates, true);
        if (!rate) break;
        set_cell(rates, rate, "trunk", str_from_int(trunk), false, false);
        for (int i = 0; i < 6; i++)
            set_cell(rates, rate, rate_columns[i], fields[i], i == 5, false);
        added++;
    }
    set_cell(trunks, trunk, "cur", currency, true, false);
    return added;
}
