// The handler convention of call objects: the word in a call object's
// `type` names the class of the call service that serves its events. Each
// class registers, at start-up, one function per event method it has; the
// function builds the handler for the call object (leg 0: the primary leg),
// calls the method and destroys the handler within the event. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "link/control/ctrl_hooks.h"

// How a call reaches a class when it is routed there (routing, star
// codes, transfers): the entry method and its arguments.
//   plain: the class's on_new_call (attendant: the extension or 0, the
//          attendant-account flag and the alias row; mailbox: 0 and the
//          mailbox number; IVR node: the text; star code: the dialled text
//          and the flag; the others take nothing);
//   intercom, cell_phone: the attendant's intercom or cell-phone call to
//          the extension named by the text;
//   diverted: the mailbox's call diverted unconditionally;
//   dial: the trunk call dials the text;
//   mwi: the caller class's call announcing new messages of the account on
//        the cell number in the text, ringing `number` seconds.
enum class new_call_entry { plain, intercom, cell_phone, diverted, dial, mwi };
struct new_call_request {
    new_call_entry entry = new_call_entry::plain;
    int account = 0;
    bool flag = false;
    int alias = 0;
    int number = 0;
    str text;
};

// The event methods of a class for the events of a leg. on_connected
// answers whether call control completes the answer (read for the
// attendant and hunt classes only). on_new_call is the entry of a call
// routed to the class.
struct call_handler_methods {
    void (*on_ringing)(int32_t call, const dialog_response& r);
    bool (*on_connected)(int32_t call, const dialog_response& r);
    void (*on_failure)(int32_t call, const dialog_response& r);
    void (*on_hangup)(int32_t call, int32_t leg, int32_t primary);
    void (*on_new_call)(int32_t call, const new_call_request& request);
};

// A class's methods for the events of a leg, from the table of type words:
// whether it has each method. An event without a method takes call
// control's own step: ringback, plain answer, plain failure or the call
// hung up; `ringback` says whether ringing without a method plays the
// ringback (the "caller" class hears nothing).
struct call_handler_word {
    const char* type;
    bool has_ringing, has_connected, has_failure, has_hangup;
    bool ringback;
};

// The word's line of the table; null for a word that names no class (the
// empty word included). Words compare exactly.
const call_handler_word* find_call_handler_word(const str& type);

// The methods a class registered under its word; null while none are.
// Registering under a word outside the table is refused (false).
bool register_call_handler(const char* type, const call_handler_methods& methods);
const call_handler_methods* find_call_handler(const str& type);
void clear_call_handlers();

// Hands a call object to the class its `type` names (written by
// set_call_handler just before): the class's entry for the request.
// Every class registers its entry at start-up; a word without one takes
// nothing.
void hand_call_to_handler(int32_t call, const new_call_request& request);

// The slots a handler keeps in its call object: read when the handler is
// built, written back when it is destroyed, each only when it changed and
// only while the call object still exists.
struct call_handler_slots {
    explicit call_handler_slots(int32_t call);
    ~call_handler_slots();
    call_handler_slots(const call_handler_slots&) = delete;
    call_handler_slots& operator=(const call_handler_slots&) = delete;

    static const int slot_count = 12;
    static const char* const slot_names[slot_count];  // is, if, i1 to i8, iu, ia
    // The slot by column name; null for a column that is no slot.
    str* slot(const char* name);

    int32_t call;
    str values[slot_count];
    str read[slot_count];
};
