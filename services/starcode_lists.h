// The star codes of address lists, hotel rooms and the remaining services:
// the last call record by mail, the last caller on the black or white
// list, a cleaned room, the clean-up of a room, the call-management menu
// and an agent group's outbound list; and the do-not-disturb report to the
// hotel. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

class starcode_handler;

// What these codes need of services built elsewhere, filled by the control
// half's wiring; an unset entry answers as its comment says.
struct star_code_list_hook_table {
    // The domain's hotel link: the room-status (room cleaned) and the
    // do-not-disturb message for the room. False when the domain has no
    // link (unset: never a link).
    bool (*pms_send_room_status)(int domain, const str& room, const str& value);
    bool (*pms_send_dnd)(int domain, const str& room, const str& value);
};

extern star_code_list_hook_table star_code_list_hooks;

// Each answers the result word, the empty word to let the catalogue go on.
str trace_code(starcode_handler& h);
str list_code(starcode_handler& h, const char* word);
str room_cleaned_code(starcode_handler& h);
str cleanup_code(starcode_handler& h, const str& room);
str call_management_code(starcode_handler& h);
str outbound_list_code(starcode_handler& h, const str& group);

// The extension's last caller (its `call_return`) into its address book
// with the word ("black", "white") as type; `i1` says the number. False
// for an anonymous caller.
bool add_last_caller_to_list(starcode_handler& h, int account, const str& word);
// The confirmed clean-up of the room whose account id is in `i2`: its
// message lamp off, its phones told to resynchronise, the extension reset
// keeping its PIN and passwords; then the call ends.
void clean_up_room(starcode_handler& h);
// Do-not-disturb of the room named by the user name to the domain's hotel
// link, when it has one.
void pms_report_dnd(const str& user, int domain, bool on);
