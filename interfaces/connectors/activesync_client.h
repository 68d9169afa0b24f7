// One sync pass of an ActiveSync connector: autodiscover when no server is
// set, FolderSync, then Sync of the default contacts folder page by page
// and, when the calendar is on, of the default calendar. Every request goes
// through the web client with the record's key as its tag; each answer
// looks the record up again. Basic credentials go only over HTTPS, and a
// server named by an answer (a redirection, an autodiscover Url, an
// X-MS-Location) is taken only when it is an HTTPS host of the account's
// mail domain. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "interfaces/connectors/activesync_records.h"
#include "net/web_client.h"

// The request bodies, as the server reads them.
str activesync_folder_sync_body();
str activesync_sync_body(const str& sync_key, const str& collection_id);
// The autodiscover request of the user's mail address.
str activesync_discover_body(const str& user);

// Whether an address an answer names may take the place of server_url:
// https, and a host that is the part of the user name after "@" or ends
// with "." and that part.
bool activesync_location_allowed(const activesync_session& s, const str& url);

void activesync_send_request(activesync_session& s, const str& url, const str& body,
                             const str& headers, web_response_callback callback, bool post);
void activesync_discover(activesync_session& s, bool post);
void activesync_folder_sync(activesync_session& s);
void activesync_first_sync(activesync_session& s, const str& server_id);
void activesync_next_sync(activesync_session& s, const str& sync_key, const str& collection_id);

void activesync_discover_done(const str& tag, const str& address, const str& upload_file,
                              int code, const str& body, const http_header_list& headers);
void activesync_folder_sync_done(const str& tag, const str& address, const str& upload_file,
                                 int code, const str& body, const http_header_list& headers);
void activesync_first_sync_done(const str& tag, const str& address, const str& upload_file,
                                int code, const str& body, const http_header_list& headers);
void activesync_sync_done(const str& tag, const str& address, const str& upload_file, int code,
                          const str& body, const http_header_list& headers);

void activesync_read_folder_sync(activesync_session& s, const str& body);
void activesync_read_first_sync(activesync_session& s, const str& body);
void activesync_read_sync(activesync_session& s, const str& body);
