// The queued call of an agent group: a call object of type "acd" whose
// handler is built for one event, loads the queue slots of the `cobjs` row
// and writes back, when destroyed, only those the event changed. Slots: `is`
// the queue state word, `if` unused (kept), `i1` announcement progress
// ("file position"), `i2` the prepared announcement, `i3` the connected
// agent, `i4` the caller's address-book row, `i5` the outbound list row,
// `i6` "true" while the agent hears the alias announcement, `i7` the entry
// time ("seconds.milliseconds"). Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"

class acd_handler {
  public:
    // Leg 0 takes the call object's own leg (the caller's).
    acd_handler(int32_t call, int32_t leg);
    ~acd_handler();
    acd_handler(const acd_handler&) = delete;
    acd_handler& operator=(const acd_handler&) = delete;

    // --- The record (services/acd_call_record.cpp) ---
    // "Call %d: [ACD %s] %s" with the call object and the group's name.
    str format_log(const str& text) const;
    // Writes a line of the call in category APP to the system log and the
    // group's domain log.
    void log(int level, const str& text) const;
    // Answers the caller (when not yet) and plays the list, once with an
    // end-of-prompt report or looped; an empty list only answers.
    void answer_and_play(const str& prompts, bool loop);
    // Changes the queue state: `is` at once, the call-state announcement and
    // the segment ("dt" for connected and obc, "dr" for ringing, else "dw").
    void set_state(const str& word);
    // The group's settings row column.
    str column(const char* name) const;
    str group_name() const;

    // --- Stages (services/acd_selection.cpp) ---
    // One stage: picks available agents, rings them and arms "next_stage".
    // False when the connected-calls limit stopped it (no timer armed).
    bool next_stage();
    bool next_stage_at(time_ms wall, time_ns mono);
    void logout_unanswering_agents();
    bool all_agents_unregistered(bool with_escalation);
    bool all_agents_on_dnd(bool with_escalation);

    // --- Ringing (services/acd_ringing.cpp) ---
    // Rings the agents; the number rung on registered phones.
    int ring_agents(const std::vector<int>& agents);
    void arm_ringing_timers();

    // --- Events (services/acd_queue_call.cpp, services/acd_agent_calls.cpp) ---
    void on_new_call();
    void enter_queue();
    void on_timeout(const str& name);
    void on_audio_end();
    void on_dtmf(const str& key, int32_t key_leg);
    bool on_hold();
    void on_hangup(int32_t hung_up, int32_t primary);
    str get_moh_source();
    void answer_if_ivr();
    int get_waiting_position();
    // Sends the caller to the destination and leaves the queue; false (and
    // nothing done) for an empty destination.
    bool redirect(const str& destination, const char* reason);
    void on_ringing();
    // True when the agent on the leg is connected now.
    bool on_connected(const str& leg_call_id, bool internal);
    void connect_agent(int32_t answering);
    void on_failure(int code, const str& leg_call_id);
    void on_segment_end();
    void on_leg_dtmf(const str& leg_call_id, const str& keys);
    void on_leg_audio_end(const str& leg_call_id);
    bool play_on_leg(int32_t agent_leg_id, const str& prompts);
    void accept_agent_leg(int32_t agent_leg_id, int code);
    // The handler lets go of the call: nothing is written back.
    void detach();
    void post_event(const str& event_state, const str& reason);
    void arm_timer(const char* name, int64_t ms);
    void cancel_timer(const char* name);
    void prepare_announcement();
    str unreachable_destination();
    int32_t agent_leg(const str& leg_call_id);
    void hold_back_caller_timers();

    // The record, public for the queue's services and the tests.
    str callid;
    int32_t cobj = 0;
    int32_t leg = 0;
    int group = 0;
    int domain = 0;
    str state;
    str announcement;
    str pending_prompt;
    str agent;
    str slot_if;
    time_ms entry_time = 0;
    int32_t adrbook_entry = 0;
    int32_t outbound_entry = 0;
    bool agent_hears_announcement = false;

  private:
    str loaded[9];
};

// The handler slots in the order of `loaded`.
extern const char* const acd_slot_columns[9];
