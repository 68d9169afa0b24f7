// What the exchange does with each message the hotel's property-management
// system sends on a domain's link: check-in and check-out turn a room's
// extension into a guest phone and back, do-not-disturb and the credit
// limit change its settings, the other messages are logged. Callers hold
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

// The handler of the type with the message's field list; false for a type
// without one.
bool pms_handle_message(int type, const str& fields, int domain);

void pms_on_check_in(const str& fields, int domain);
void pms_on_check_out(const str& fields, int domain);
void pms_on_room_move(const str& fields);
void pms_on_dnd(const str& fields, int domain);
void pms_on_directed_message(const str& fields);
void pms_on_guest_check_in(const str& fields);
void pms_on_guest_check_out(const str& fields);
void pms_on_guest_swap(const str& fields);
void pms_on_credit_limit(const str& fields, int domain);
void pms_on_class_of_service(const str& fields);
void pms_on_language(const str& fields);
void pms_on_vip_status(const str& fields);

// The words of the name split at runs of blanks: the last is the last
// name, the others joined by single blanks the first names.
void split_guest_name(const str& name, str& first_names, str& last_name);
