// Table access over SOAP: DBSet, DBGet, DBSearch and DBIndex work on rows
// and columns as the table store holds them, by table and column name.
// Secrets never leave: enciphered, password and PIN columns read as the
// mask, and a mask written back leaves the stored value alone.
#include <algorithm>
#include <vector>

#include "accounts/account_settings.h"
#include "accounts/domain_removal.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "calls/account_notices.h"
#include "interfaces/soap/soap_operations.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

const char* const secret_mask = "********";

// The tables these operations reach: the store's own list without the
// certificates, whose keys stay out of reach of a script.
bool is_soap_table(const str& name) {
    return is_table_name(name) && !str_equals_cstr(name, "certificates");
}

// The PIN columns: conference user and moderator PINs, mailbox and
// provisioning PINs, service flag PINs ("mb_enter_pin" is a switch).
const char* const pin_columns[] = {"pin", "upin", "mpin", "mb_pin", "prov_pin"};

// Enciphered columns and those holding passwords or PINs (in clear or as
// digests).
bool is_secret_column(const table& t, const str& column) {
    if (is_encrypted(t, column) || str_find(column, str("pass")) >= 0) return true;
    for (const char* name : pin_columns)
        if (str_equals_cstr(column, name)) return true;
    return false;
}

// Decimal, leading blanks and tabs skipped, an optional sign; 0 without a
// digit.
int32_t read_row_id(const str& text) {
    return int32_t(str_to_int(str_trim_left(text, str(" \t"))));
}

// The "Column" elements: name -> value in name order, later ones winning;
// a Column without a name adds nothing.
str_map read_columns(const str& content) {
    str_map columns;
    for (const str& column : soap_read_all(content, "column")) {
        str_map parts = soap_read_fields(column);
        str name = soap_field(parts, "name");
        if (!str_is_empty(name)) columns[name] = soap_field(parts, "value");
    }
    return columns;
}

str index_answer(const char* name, int32_t id) {
    return soap_answer(name, str_format("<Index>%d</Index>", id));
}

// The extensions row of an account is its own: the account whose users row
// names it, 0 for none.
int account_of_extension_row(int32_t row) {
    return int(find_row(users, str("id"), str_from_int(row), str("type"), str("extensions")));
}

// An alias row leaves through the account model, which keeps the account's
// or domain's primary name and removes an account or domain with its last.
bool delete_alias_row(const str& table_name, int32_t row) {
    if (str_equals_cstr(table_name, "user_alias")) {
        if (row_exists(user_alias, row)) delete_account_alias(row);
        return true;
    }
    if (str_equals_cstr(table_name, "domain_alias")) {
        if (row_exists(domain_alias, row)) delete_domain_alias(row);
        return true;
    }
    return false;
}

}  // namespace

str soap_db_set(soap_session&, const str& content) {
    str_map fields = soap_read_fields(content);
    str table_name = soap_field(fields, "table");
    int32_t row = read_row_id(soap_field(fields, "index"));
    str_map columns = read_columns(content);
    if (!is_soap_table(table_name) || row < 0) return index_answer("DBSetResponse", row);
    table& t = find_table(table_name);
    if (columns.empty()) {
        if (row != 0 && !delete_alias_row(table_name, row)) delete_row(t, row);
        return index_answer("DBSetResponse", row);
    }
    if (row == 0) row = new_row(t, false);
    bool extension_row = str_equals_cstr(table_name, "extensions");
    int account = extension_row ? account_of_extension_row(row) : 0;
    str mac;
    bool has_mac = false;
    for (const auto& column : columns) {
        if (str_equals_cstr(column.second, secret_mask) && is_secret_column(t, column.first))
            continue;
        // A MAC must stay unique in its domain and goes into the MAC table:
        // only the account model's routine sets it.
        if (extension_row && str_equals_cstr(column.first, "mac")) {
            mac = column.second;
            has_mac = true;
            continue;
        }
        set_cell(t, row, column.first, column.second, false, false);
    }
    bool new_password = extension_row && account != 0 && columns.count(str("password")) > 0 &&
                        !str_equals_cstr(columns[str("password")], secret_mask);
    write_row(t, row, true);
    if (has_mac && account != 0) set_account_setting(account, str("mac"), mac);
    if (new_password) push_account_password(account);
    return index_answer("DBSetResponse", row);
}

str soap_db_get(soap_session&, const str& content) {
    str_map fields = soap_read_fields(content);
    str table_name = soap_field(fields, "table");
    int32_t row = read_row_id(soap_field(fields, "index"));
    if (!is_soap_table(table_name) || row <= 0) return soap_answer("DBGetResponse", str());
    table& t = find_table(table_name);
    if (!row_exists(t, row)) return soap_answer("DBGetResponse", str());
    str_set names;
    for (const str& column : soap_read_all(content, "column")) {
        str name = soap_field(soap_read_fields(column), "name");
        if (!str_is_empty(name)) names.insert(name);
    }
    str out;
    for (const str& name : names) {
        if (column_index(t, name) < 0) continue;
        str value = is_secret_column(t, name) ? str(secret_mask) : get(t, row, name);
        str_append(out, str_format("<Column><Name>%m</Name><Value>%m</Value></Column>", name, value));
    }
    return soap_answer("DBGetResponse", out);
}

str soap_db_search(soap_session&, const str& content) {
    str_map fields = soap_read_fields(content);
    str table_name = soap_field(fields, "table");
    if (!is_soap_table(table_name)) return soap_answer("DBSearchResponse", str());
    const table& t = find_table(table_name);
    int skip = str_to_int(soap_field(fields, "skip"));
    bool back = str_equals_cstr(soap_field(fields, "back"), "true");
    str max_text = soap_field(fields, "max");
    int max = str_is_empty(max_text) ? 2147483647 : str_to_int(max_text);
    str_map conditions = read_columns(content);
    if (conditions.size() > 3) return soap_answer("DBSearchResponse", str());
    std::vector<str> c, v;
    for (const auto& condition : conditions) {
        c.push_back(condition.first);
        v.push_back(condition.second);
    }
    size_t n = c.size();
    auto start = [&]() -> int32_t {
        if (n == 0) return back ? last_row(t) : first(t);
        if (n == 1) return back ? last_where(t, c[0], v[0]) : first_where(t, c[0], v[0]);
        if (n == 2)
            return back ? last_where(t, c[0], v[0], c[1], v[1]) : first_where(t, c[0], v[0], c[1], v[1]);
        return back ? last_where(t, c[0], v[0], c[1], v[1], c[2], v[2])
                    : first_where(t, c[0], v[0], c[1], v[1], c[2], v[2]);
    };
    auto step = [&](int32_t id) -> int32_t {
        if (n == 0) return back ? prev_row(t, id) : next_row(t, id);
        if (n == 1) return back ? prev_where_same(t, id, c[0]) : next_where_same(t, id, c[0]);
        if (n == 2)
            return back ? prev_where_same(t, id, c[0], c[1]) : next_where_same(t, id, c[0], c[1]);
        return back ? prev_where_same(t, id, c[0], c[1], c[2])
                    : next_where_same(t, id, c[0], c[1], c[2]);
    };
    std::vector<int32_t> found;
    for (int32_t id = start(); id != 0 && int(found.size()) < max; id = step(id)) {
        if (skip > 0) {
            skip--;
            continue;
        }
        found.push_back(id);
    }
    if (back) std::reverse(found.begin(), found.end());
    str out;
    for (int32_t id : found) str_append(out, str_format("<Index>%d</Index>", id));
    return soap_answer("DBSearchResponse", out);
}

str soap_db_index(soap_session&, const str& content) {
    str table_name = soap_field(soap_read_fields(content), "table");
    if (!is_soap_table(table_name)) return soap_answer("DBIndexResponse", str());
    return index_answer("DBIndexResponse", find_table(table_name).next_id);
}
