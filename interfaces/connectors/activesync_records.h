// The ActiveSync connector of an extension: one record per account, kept by
// value under "domain:account" in a process-wide map, holding its settings
// and the progress of the sync pass in flight. Saving the account's settings
// starts a pass; the control timer starts the periodic ones. Everything runs
// on the control half with ctrl_run_mutex held.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/str.h"

constexpr int32_t activesync_valid_marker = 123456;

struct activesync_session {
    str domain;       // domain id in decimal
    str account;      // account id in decimal
    str user;         // the Basic name, an e-mail address naming the mail domain
    str password;     // the Basic password; never logged
    str server_url;   // scheme and host (request paths follow); while discovering, that URL
    uint8_t check_cert = 1;  // 1: the server certificate is verified
    str folder_type = str("9");  // "9" the default contacts, "8" the default calendar
    str room;         // the conference room that takes the calendar's meetings
    str version_header = str("MS-ASProtocolVersion: 14.0\r\n");
    int32_t retry_count = 0;  // redirections and retries since the last set-up
    int32_t marker = 0;       // activesync_valid_marker once set up
    uint32_t interval = 0;    // seconds between periodic passes; 0: none
    uint32_t elapsed = 60;    // timer seconds since the last pass started
    uint8_t calendar = 0;     // 1: the calendar follows the contacts
    uint32_t pages = 0;       // Sync pages of the folder in sync so far
};

// A folder whose server offers more after this many pages is not read on:
// a server that never stops cannot hold the connector in one pass.
constexpr uint32_t activesync_max_pages = 1000;

bool activesync_session_is_valid(const activesync_session& s);

extern std::map<str, activesync_session, str_less_fn> activesync_sessions;

// Stores a copy under its key and returns the key.
str update_object(const activesync_session& s);
// A copy of the record under the key; an empty, invalid one when none.
activesync_session get_cmd_object(const str& key);

// Takes the settings and starts a pass, unless one started less than 60
// timer seconds ago (then the settings wait for the next pass).
void activesync_setup(activesync_session& s, const str& domain, const str& account,
                      const str& user, const str& password, const str& server,
                      bool check_cert, bool calendar, const str& room, const str& minutes);
// The saved form of an extension: its actsync_ columns read into the record
// stored for it (or a fresh one) and activesync_setup run on it.
void activesync_setup_account(int domain_id, int account_id);
// The periodic pass: every valid record counts the seconds and starts a
// FolderSync once its interval has gone by.
void activesync_timer_sync(int seconds);
// A deleted account, or one whose settings were cleared, loses its record at
// once; an answer still in flight for it is then dropped.
void activesync_forget_account(int account_id);
