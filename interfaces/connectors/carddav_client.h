// CardDAV contacts of an account: OAuth2 authorisation by a code the user
// hands in, token refresh, the full listing of the provider's default
// address book, then sync-collection reports every 900 s, the contacts
// written to the account's synced contacts. Memory only; one object per
// account. Caller holds ctrl_run_mutex.
#pragma once

#include <map>
#include <vector>

#include "base/str.h"
#include "base/timer.h"
#include "net/web_client.h"

struct multistatus;

struct carddav_contact {
    str href;
    str etag;
    str first;
    str last;
    str work;
    str cell;
    str home;
};

struct carddav_object {
    str domain_id;
    str account_id;
    str access_token;
    str refresh_token;
    str expires_in;
    str token_type;
    str principals_url;
    str email;
    str sync_token;
    str ctag;
    str display_name;
    timeout initial_sync_timer;
    timeout sync_timer;
    timeout refresh_timer;
    std::map<str, carddav_contact, str_less_fn> contacts;
    // Seconds before a failed listing or sync is tried again: 60, doubling
    // up to the sync period; 0 after a success.
    int retry_seconds = 0;

    carddav_object() = default;
    carddav_object(const carddav_object&) = delete;
    carddav_object& operator=(const carddav_object&) = delete;
    ~carddav_object();
};

extern std::map<int, carddav_object> carddav_objects;

const int carddav_sync_seconds = 900;
const int carddav_first_retry_seconds = 60;
// The most contacts one account's client keeps; further hrefs of a listing
// are not fetched.
const int carddav_max_contacts = 20000;

// The address book's URL and how the server names it in its answers.
str carddav_address_book_url(const carddav_object& o);
str carddav_own_href(const carddav_object& o);

// The REST entry points: a code (the object made when missing) starts the
// authorisation; an empty code synchronises an existing object now; logout
// removes the object (its synced contacts stay).
void carddav_code(int domain_id, int account_id, const str& code);
void carddav_logout(int account_id);
void carddav_login(carddav_object& o, int domain_id, int account_id, const str& code);
void carddav_sync(carddav_object& o);
void carddav_refresh_token(carddav_object& o);
void carddav_initial_sync(carddav_object& o);
void carddav_fetch_contacts(carddav_object& o, const std::vector<str>& hrefs);
void carddav_get_sync_token(carddav_object& o);

// Applies a multistatus answer to the object: the address book's own
// response sets its token, ctag and name; a member reported gone removes
// its synced contact; other members are recorded (and stored when their
// vCard is version 3.0), new or changed hrefs appended to the list.
void carddav_parse_multistatus(carddav_object& o, const str& body, std::vector<str>& hrefs);

// The response handlers, by the account id text carried with each request.
void on_carddav_token(const str& tag, const str& address, const str& upload, int code,
                      const str& body, const http_header_list& headers);
void on_carddav_refresh(const str& tag, const str& address, const str& upload, int code,
                        const str& body, const http_header_list& headers);
void on_carddav_initial_sync(const str& tag, const str& address, const str& upload, int code,
                             const str& body, const http_header_list& headers);
void on_carddav_contacts(const str& tag, const str& address, const str& upload, int code,
                         const str& body, const http_header_list& headers);
void on_carddav_sync_token(const str& tag, const str& address, const str& upload, int code,
                           const str& body, const http_header_list& headers);
void on_carddav_new_sync_token(const str& tag, const str& address, const str& upload, int code,
                               const str& body, const http_header_list& headers);

// The account's client and its synced contacts go with the account.
void carddav_drop_account(int account_id);
