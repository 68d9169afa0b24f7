// Hunt groups: accounts of type "hunts" whose calls (type word "hunt") ring
// the members of up to three stages one after the other, each stage its
// whole list at once for its ringing time, and then go to the group's final
// destination. Before the first stage an anonymous caller may be sent to
// the group's anonymous destination, a black-listed caller is dropped and a
// night service chosen by service flags sends the call elsewhere. The
// handler is built for one event and writes back its changed slots: `is`
// the stage word ("stage0" to "stage3", "connected"); `if` and `i1` are
// kept but unused. The stage timer is "next_hunt" on the caller's leg.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"

class hunt_handler {
  public:
    // Leg 0 takes the call object's own leg (the caller's).
    hunt_handler(int32_t call, int32_t leg);
    ~hunt_handler();
    hunt_handler(const hunt_handler&) = delete;
    hunt_handler& operator=(const hunt_handler&) = delete;

    void on_new_call();
    void on_ringing();
    // True when call control is to connect the member leg with the caller.
    bool on_connected(const str& member_call_id, bool internal);
    void on_failure(int code, const str& member_call_id);
    void on_hangup(int32_t hung_up, int32_t primary);
    void on_leg_audio_end(const str& member_call_id);
    void on_leg_dtmf(const str& member_call_id, const str& keys);
    void on_timeout(const str& name);
    bool on_hold();
    str get_moh_source();

    void next_stage();
    // The caller's provisional answer with the prompt list looping.
    void send_ringing(const str& prompts);
    void hangup_busy();
    void play_on_leg(int32_t member_leg, const str& prompts);
    void accept_member_leg(int32_t member_leg, int code);
    // Starts the member calls of a stage (services/hunt_members.cpp): false
    // when nothing rings, so the next stage follows at once.
    bool ring_stage(const str& new_list, const str& previous_list, const str& duration,
                    const str& melody, bool release);
    // Whether the member is neither on do-not-disturb nor forwarding all
    // calls now.
    bool may_ring_member(int member);

    str callid;
    int32_t cobj = 0;
    int32_t leg = 0;
    int group = 0;
    int domain = 0;
    str stage, unused_if, unused_i1;

    // The group's settings row column.
    str column(const char* name);
    str group_name();

  private:
    void hand_to(const str& destination);
    void ring_final_destination();
    int32_t member_leg(const str& member_call_id);
    str loaded[3];
};

// The stage duration as the timer takes it: the text itself when it is a
// number, empty for an empty text, otherwise "10".
str hunt_stage_duration(const str& text);
// The prompt list a cell-phone member hears until he confirms by key.
str hunt_connect_prompt();
// The night destination of the group at the time, already normalised;
// empty when no night service applies.
str hunt_night_destination(int group, time_ms now);

extern const call_handler_methods hunt_call_methods;
extern const call_event_methods hunt_event_methods;
