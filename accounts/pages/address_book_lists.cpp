// The address-book lists.
#include "accounts/pages/address_book_lists.h"

#include <map>

#include "accounts/address_book.h"
#include "base/escape.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str either(const str& shown, const str& stored) {
    return str_is_empty(shown) ? stored : shown;
}

str dial_icon(const dial_link_maker& dial_link, int account, const str& number) {
    return str_format("<a href=\"%s\"><img src=\"img/call.png\"></a>",
                      escape_attribute(dial_link(account, number)));
}

str linked_key(const address_list_view& view, const char* argument, int32_t row, const str& key) {
    if (str_is_empty(view.link_page)) return text_to_html(key);
    return str_format("<a href=\"%s?%S=%d\">%s</a>", escape_attribute(view.link_page), argument,
                      int(row), text_to_html(key));
}

}  // namespace

str render_address_book(const address_list_view& view, const dial_link_maker& dial_link) {
    str out;
    bool checkbox = !view.domain_book || view.account_id == 0;
    for (const auto& [key, row] : select_address_book(view.domain_id, view.account_id, view.search,
                                                      view.limit, view.domain_book)) {
        str row_cells;
        if (checkbox)
            str_append(row_cells, str_format("<td><input type=\"checkbox\" name=address_%d id=%d/></td>",
                                         row, row));
        str_append(row_cells, str("<td>"));
        str_append(row_cells, linked_key(view, "adrbook", row, key));
        str type = get(adrbook, row, "type");
        if (str_equals_cstr(type, "black")) str_append(row_cells, str("(B)"));
        if (str_equals_cstr(type, "white")) str_append(row_cells, str("(W)"));
        if (view.account_id != 0)
            str_append(row_cells, dial_icon(dial_link, view.account_id, get(adrbook, row, "number")));
        str_append(row_cells, str("</td><td>"));
        str_append(row_cells, text_to_html(either(get(adrbook, row, "display_mopbile"),
                                              get(adrbook, row, "mobile"))));
        if (view.account_id != 0)
            str_append(row_cells, dial_icon(dial_link, view.account_id, get(adrbook, row, "mobile")));
        for (const char* column : {"first", "name", "cmc", "speed"}) {
            str_append(row_cells, str("</td><td>"));
            str_append(row_cells, text_to_html(get(adrbook, row, column)));
        }
        str_append(out, str_format("<tr>%s</td></tr>\r\n", row_cells));
    }
    return out;
}

str render_synced_contacts(const address_list_view& view, const dial_link_maker& dial_link) {
    int limit = view.limit < 1 ? 10 : view.limit;
    str search = str_lower(view.search);
    std::map<str, int32_t, str_less_fn> kept;
    for (int32_t row : select_rows(synced_contacts, str("user"), str_from_int(view.account_id))) {
        str key = either(get(synced_contacts, row, "display_number"),
                         get(synced_contacts, row, "number"));
        if (int(kept.size()) >= limit && str_less(kept.rbegin()->first, key)) continue;
        bool pass = false;
        for (const str& field : {key, get(synced_contacts, row, "number"),
                                 get(synced_contacts, row, "first"), get(synced_contacts, row, "name")})
            pass |= matches_search(search, field);
        if (!pass) continue;
        kept[key] = row;
        if (int(kept.size()) > limit) kept.erase(std::prev(kept.end()));
    }
    str out;
    for (const auto& [key, row] : kept) {
        str row_cells = str_format("<td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>",
                               text_to_html(get(synced_contacts, row, "first")),
                               text_to_html(get(synced_contacts, row, "name")),
                               linked_key(view, "syncedcontacts", row, key),
                               text_to_html(get(synced_contacts, row, "number2")),
                               text_to_html(get(synced_contacts, row, "mobile")));
        if (view.account_id != 0)
            str_append(row_cells, str_format("<td>%s</td>",
                                         dial_icon(dial_link, view.account_id,
                                                   get(synced_contacts, row, "number"))));
        str_append(out, str_format("<tr>%s</tr>\r\n", row_cells));
    }
    return out;
}
