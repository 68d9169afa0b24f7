// Address books: the domain's shared book and personal books (adrbook),
// the contacts that the sync clients deliver (the memory table of synced
// contacts), the bounded sorted selection of every book list, the JSON list
// and the edit form. Caller holds ctrl_run_mutex.
#pragma once

#include <map>

#include "accounts/form_session.h"
#include "base/str.h"

// A contact from a sync client, as a row of the synced contacts: the
// account's row of that href (a contacts provider's name of the contact),
// or without an href the last one of those names that has none.
void store_synced_contact(const str& domain_text, const str& user_text, const str& first_name,
                          const str& last_name, const str& number, const str& number2,
                          const str& mobile, const str& href = str());
// An empty search matches; otherwise the candidate, lower-cased, holds it.
bool matches_search(const str& search, const str& candidate);
// The first entries up to the limit, in key order, of the book's rows that
// pass the search: each kept row id by its sort key. A limit below 1 is 10.
std::map<str, int, str_less_fn> select_address_book(int domain_id, int account_id,
                                                    const str& search, int limit, bool domain_book);
str get_address_book_json(int domain_id, int account_id, const str& search, int limit,
                          bool domain_book);
// Fills the form from an entry of a book the session may see: the domain's
// book of the session's domain, or the personal book of its account.
void load_adrbook_form(form_session& session, const str& entry_id);
