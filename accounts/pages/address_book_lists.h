// The address-book lists of the administration and user pages: the domain's
// book, a personal book and an account's synced contacts as table rows,
// bounded by the limit and filtered by the search. Caller holds
// ctrl_run_mutex.
#pragma once

#include <functional>

#include "base/str.h"

// The click-to-dial link of (account, destination number).
typedef std::function<str(int account, const str& number)> dial_link_maker;

struct address_list_view {
    int domain_id = 0;
    int account_id = 0;  // the page's account; 0 for no click-to-dial icons
    str search;
    int limit = 0;  // below 1: 10
    bool domain_book = false;
    str link_page;  // empty: no links
};

// One row per entry in sort-key order; a checkbox cell in a personal list
// and in any list without an account.
str render_address_book(const address_list_view& view, const dial_link_maker& dial_link);
// One row per synced contact of the account in sort-key order.
str render_synced_contacts(const address_list_view& view, const dial_link_maker& dial_link);
