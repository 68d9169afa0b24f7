// The account-side services that hang on registrations: the feature events
// a phone sends about its own account (forwarding, do-not-disturb, agent
// state), the origin of a change for the extension change log, hot desking,
// and the table of an account's registrations for the web pages. Caller
// holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "accounts/form_session.h"
#include "base/str.h"

// Applies an as-feature-event body for the account; the registration gives
// the origin address of the change.
void apply_phone_feature_event(int account_id, int32_t registration, const str& body);
// Request contexts whose "ipadr" is the registration's adr, or the leg's
// source (empty when the row does not exist).
form_session make_request_from_registration(int32_t registration);
form_session make_request_from_leg(int32_t leg);
// The account the extension is hot-desked to, else the account itself.
int resolve_hot_desk_account(int account_id);
// The extension of the domain whose cfr column holds the user name, 0 when
// none.
int find_hot_desk_extension(int domain_id, const str& user);
// The HTML table of the registrations the account made (empty when it made
// none); h1 to h6 are the header texts, h6 empty leaves out the check-sync
// links to the link page.
str registration_table_html(int account_id, const str& link_page, const str& h1, const str& h2,
                            const str& h3, const str& h4, const str& h5, const str& h6);
