// Address books and synced contacts.
#include "accounts/address_book.h"

#include "accounts/account_hooks.h"
#include "base/format.h"
#include "base/log.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str normalized(int domain_id, const str& number) {
    return str_is_empty(number) ? number : hooks.normalize_phone_number(domain_id, number);
}

str either(const str& shown, const str& stored) {
    return str_is_empty(shown) ? stored : shown;
}

}  // namespace

void store_synced_contact(const str& domain_text, const str& user_text, const str& first_name,
                          const str& last_name, const str& number, const str& number2,
                          const str& mobile, const str& href) {
    int32_t match = 0;
    bool by_href = !str_is_empty(href);
    for (int32_t row :
         select_rows(synced_contacts, str("domain"), domain_text, str("user"), user_text)) {
        if (!str_equals(get(synced_contacts, row, "href"), href)) continue;
        if (by_href || (str_equals(get(synced_contacts, row, "first"), first_name) &&
                        str_equals(get(synced_contacts, row, "name"), last_name)))
            match = row;
    }
    if (match == 0) {
        match = new_row(synced_contacts, false);
        if (match == 0) return;
        set_cell(synced_contacts, match, "domain", domain_text, false, false);
        set_cell(synced_contacts, match, "user", user_text, false, false);
        set_cell(synced_contacts, match, "href", href, false, false);
    }
    set_cell(synced_contacts, match, "first", first_name, false, false);
    set_cell(synced_contacts, match, "name", last_name, false, false);
    int domain_id = str_to_int(domain_text);
    set_cell(synced_contacts, match, "display_number", number, false, false);
    set_cell(synced_contacts, match, "number", normalized(domain_id, number), false, false);
    set_cell(synced_contacts, match, "number2", normalized(domain_id, number2), false, false);
    set_cell(synced_contacts, match, "mobile", normalized(domain_id, mobile), false, false);
}

bool matches_search(const str& search, const str& candidate) {
    return str_is_empty(search) || str_find(str_lower(candidate), search) >= 0;
}

std::map<str, int, str_less_fn> select_address_book(int domain_id, int account_id,
                                                    const str& search, int limit,
                                                    bool domain_book) {
    if (limit < 1) limit = 10;
    str lower = str_lower(search);
    row_id_set rows = domain_book ? select_rows(adrbook, str("domain"), str_from_int(domain_id),
                                                str("user"), str_empty)
                                  : select_rows(adrbook, str("user"), str_from_int(account_id));
    std::map<str, int, str_less_fn> kept;
    for (int32_t row : rows) {
        str key = either(get(adrbook, row, "display_number"), get(adrbook, row, "number"));
        if (int(kept.size()) >= limit && str_less(kept.rbegin()->first, key)) continue;
        str mobile = either(get(adrbook, row, "display_mopbile"), get(adrbook, row, "mobile"));
        const str fields[] = {key,
                              mobile,
                              get(adrbook, row, "number"),
                              get(adrbook, row, "first"),
                              get(adrbook, row, "name"),
                              get(adrbook, row, "cmc"),
                              get(adrbook, row, "speed")};
        bool pass = false;
        for (const str& f : fields)
            pass |= matches_search(lower, f);
        if (!pass) continue;
        kept[key] = row;
        if (int(kept.size()) > limit) kept.erase(std::prev(kept.end()));
    }
    return kept;
}

str get_address_book_json(int domain_id, int account_id, const str& search, int limit,
                          bool domain_book) {
    str out("[");
    bool first_entry = true;
    for (const auto& [key, row] :
         select_address_book(domain_id, account_id, search, limit, domain_book)) {
        if (!first_entry) str_append_char(out, ',');
        first_entry = false;
        str_append(out, str_format("{\"id\":%d,\"number\":%j,\"mobile\":%j,\"first\":%j,"
                                   "\"last\":%j,\"cmc\":%j,\"speed\":%j,\"type\":%j}",
                                   row, get(adrbook, row, "number"), get(adrbook, row, "mobile"),
                                   get(adrbook, row, "first"), get(adrbook, row, "name"),
                                   get(adrbook, row, "cmc"), get(adrbook, row, "speed"),
                                   get(adrbook, row, "type")));
    }
    str_append_char(out, ']');
    return out;
}

void load_adrbook_form(form_session& session, const str& entry_id) {
    int row = str_to_int(entry_id);
    str owner = get(adrbook, row, "user");
    bool visible = str_is_empty(owner) ? str_equals(get(adrbook, row, "domain"),
                                                    session_variable(session, "domain"))
                                       : str_equals(owner, session_variable(session, "id"));
    if (row != 0 && row_exists(adrbook, row) && !visible) {
        log_format(LOG_WEBSERVER, 3, "Address book entry %s is not in the session's books",
                   entry_id);
        row = 0;
    }
    set_session_variable(session, "adrbook", entry_id);
    set_session_variable(session, "first", get(adrbook, row, "first"));
    set_session_variable(session, "last", get(adrbook, row, "name"));
    set_session_variable(session, "number",
                         either(get(adrbook, row, "display_number"), get(adrbook, row, "number")));
    set_session_variable(session, "mobile",
                         either(get(adrbook, row, "display_mopbile"), get(adrbook, row, "mobile")));
    for (const char* column : {"speed", "type", "cmc", "comment"})
        set_session_variable(session, column, get(adrbook, row, column));
}
