// Paging groups: accounts of type "hoots" whose calls (type word "hoot")
// page the members. Live paging rings every registered member phone with
// the intercom tone and sends the caller's voice to those that answer,
// framed by a begin and an end tone, or sends it to one multicast leg; the
// group may instead record the caller's page and replay it afterwards, or
// replay its stored file (services/hoot_pages.cpp). The handler is built
// for one event and writes back its changed slots: `is` the state word,
// `if` the prompt list of a replay, `i1` the CallIDs of the answered member
// legs (tab-separated), `i2` the member legs still outstanding, `i3` the
// page message being replayed. Timers: the members' 3-second answer time
// (no name) and "max-duration" on the caller's leg. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"

class hoot_handler {
  public:
    // Leg 0 takes the call object's own leg (the caller's; none for a replay).
    hoot_handler(int32_t call, int32_t leg);
    ~hoot_handler();
    hoot_handler(const hoot_handler&) = delete;
    hoot_handler& operator=(const hoot_handler&) = delete;

    void on_new_call();
    void on_ringing();
    void on_connected(const str& member_call_id);
    void on_failure(const str& member_call_id);
    void on_hangup(int32_t hung_up, int32_t primary);
    void on_audio_end();
    void on_leg_audio_end(int32_t member_leg);
    void on_timeout(int32_t timed_out_leg, const str& arg1, const str& arg2);

    void enter_state(const char* word);
    void members_ready();
    // Answers the caller's leg with 200 and plays the list in a loop.
    void answer_with(const str& prompts);
    void connect_members();
    void drop_ringing_members();
    void arm_max_duration();
    // A replay call: the page message to the members (services/hoot_pages.cpp).
    void start_stored_page(int32_t message);
    void page_members(const char* word, int32_t message);

    str callid;
    int32_t cobj = 0;
    int32_t leg = 0;
    int group = 0;
    int domain = 0;
    str state, replay, answered;
    int outstanding = 0;
    int32_t message = 0;

    // The group's `hoots` row column.
    str column(const char* name) const;
    str group_name() const;
    // The prompt list with the begin and end tones around the file, each
    // tone only when its file exists.
    str framed(const str& file) const;
    // The answered members' CallIDs.
    std::vector<str> answered_ids() const;
    bool is_state(const char* word) const { return str_equals_cstr(state, word); }

  private:
    void page_live_multicast();
    void page_live_unicast(int caller);
    // The multicast leg of the group, its CallID in `i1`.
    str start_multicast_leg();
    void stored_members_ready();
    void static_members_ready();
    void record_page();
    void count_member_done();
    str loaded[5];
};

// Whether the caller may page a group of the domain: "*" admits every
// account of the domain; other entries are patterns matched with a local
// caller's user name, and an outside caller (or an account of another
// domain) only by an entry that begins with "+", matched with its number in
// global form. An empty `perm` admits nobody.
bool may_page(const str& perm, int caller, int domain, const str& outside_number);

extern const call_handler_methods hoot_call_methods;
extern const call_event_methods hoot_event_methods;
