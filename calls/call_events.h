// The events the server half reports on a running call besides responses
// and hang-ups: the end of a played prompt list, a DTMF key, a named dialog
// timer, hold and retrieve, and the codec a leg now sends. Call control does
// its own part (key sequences, the charge tick, hold times and music on
// hold) and hands the event to the method of the call's handler class.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"

// One DialogDTMF: the leg's dialog id and the key as text.
struct dtmf_event {
    str call_id;
    str dtmf;
};

// A class's methods for these events, registered at start-up under its type
// word beside its call_handler_methods; an entry left unset means the class
// receives nothing of that event. Each builds the handler for the call
// object (leg 0) and destroys it within the event. leg is the event's leg.
struct call_event_methods {
    void (*on_audio_end)(int32_t call);
    void (*on_leg_audio_end)(int32_t call, int32_t leg, const str& call_id);
    void (*on_dtmf)(int32_t call, int32_t leg, const str& key);
    void (*on_leg_dtmf)(int32_t call, const dtmf_event& event, const str& key);
    void (*on_timeout)(int32_t call, int32_t leg, const str& arg1, const str& arg2);
    // Whether the system plays music to the other party and takes part in
    // the hold.
    bool (*on_hold)(int32_t call);
    // The music-on-hold source for a hold of the leg; unset: the domain's.
    str (*get_moh_source)(int32_t call, int32_t leg, int domain);
};

// Registering under a word that names no class is refused (false).
bool register_call_event_methods(const char* type, const call_event_methods& methods);
const call_event_methods* find_call_event_methods(const str& type);
void clear_call_event_methods();

// What a key sequence asks of the call features above call control, filled
// by the control half's wiring; left unset, "##" on a cell-phone leg is an
// ordinary key.
struct call_event_hook_table {
    // Parks the other party of the account's call on the account's orbit.
    void (*park_call)(int account, int32_t call, int32_t other, int32_t leg);
    // Moves the cell-phone leg into a new call object with the domain's
    // cell-phone menu.
    void (*start_cell_phone_menu)(int domain, int32_t call, int32_t leg);
};

extern call_event_hook_table call_event_hooks;

void handle_dialog_eof(const str& call_id);
void handle_dialog_dtmf(const dtmf_event& event);
void handle_dialog_timeout(const str& call_id, const str& arg1, const str& arg2);
// Also the CTI server's hold ("recvonly") and retrieve ("sendrecv").
void handle_dialog_hold(const str& call_id, const str& state);
void handle_rtp_send_codec(const str& call_id, const str& codec);

// Whether the leg's last key lies at least ms before now (or it has none).
bool dtmf_gap_elapsed(int32_t leg, int ms, time_ns now);
