// Call objects (`cobjs` rows) and their legs (`legs` rows): creation, the
// call and leg states, hanging up, connecting, removal of legs and the end
// of a call object with its call detail record. Legs are named by row id;
// the server half knows a leg by its dialog id (the leg's `id`). Caller
// holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

int32_t new_leg(bool inbound, const str& dialog_id, const str& sip_call_id, const str& from,
                const str& to, int32_t call, int trunk, bool secure);
void set_call_state(int32_t call, const str& state);
void set_leg_state(int32_t leg, const str& state);
// Ends one leg in the server half with the code (above 1000: the code less
// 1000, the CANCEL completed elsewhere) and marks it "terminated".
void hangup_leg(int32_t call, int32_t leg, int code, const str& reason);
// Hangs up every leg; a call object without legs ends at once.
void hangup_call(int32_t call, int code, const str& reason);
void disconnect_other_legs(int32_t call, int32_t keep, int code, const str& reason);
// One leg answered: the other ringing legs are cancelled with 1487, the
// answering and the primary leg answered and joined.
void cancel_other_legs(int32_t call, int32_t primary, const str& primary_id, int32_t answering,
                       const str& answering_id);
// Stops music and ringback on both, answers both when asked (y first), and
// joins their media.
void connect_legs(const str& x, const str& y, bool answer);
// The server half ended the leg's dialog: its records, CTI, presence, the
// row, and with the last leg the end of the call object.
void remove_leg(int32_t call, int32_t leg, const str& reason, const str& report);
void end_call_object(int32_t call);
// The lowest other leg of the call object that is not "terminated" (leg 0:
// the primary leg is the one left out); 0 when none.
int32_t find_other_leg(int32_t call, int32_t leg);
void release_coline(int32_t leg);
bool is_active_leg_state(const str& state);
// Seconds: the domain's `max_call_duration` when above 0, else the setting.
int get_max_call_duration(int domain);
bool call_object_exists(int32_t call);
bool leg_exists(int32_t leg);
int get_call_domain(int32_t call);
int32_t get_primary_leg(int32_t call);
bool is_emergency_call(int32_t call);
// The lowest leg with that SIP Call-ID whose call object is of the domain.
int32_t find_leg_by_sip_call_id(int domain, const str& sip_call_id);
