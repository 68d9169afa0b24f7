// Service flags: accounts of type "srvflags" whose state, "true" or
// "false", switches other services between day and night. A call to the
// flag (type word "srvflag") toggles it for allowed callers or after its
// PIN; a flag in "clock" mode follows its weekly hours instead, true
// outside the hours and on holidays (negated by `invert`). The handler is
// built for one event and writes back its changed slots: `is` the state
// word, `i1` the PIN keys, `if` the prompts, `i2` the wrong PINs of the
// call, `i3` when the PIN prompt was entered. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"

class srvflag_handler {
  public:
    // Leg 0 takes the call object's own leg.
    srvflag_handler(int32_t call, int32_t leg);
    ~srvflag_handler();
    srvflag_handler(const srvflag_handler&) = delete;
    srvflag_handler& operator=(const srvflag_handler&) = delete;

    void on_new_call();
    void on_audio_end();
    void on_dtmf(const str& key);
    void on_timeout(const str& name);

    str get_prompts();
    bool may_toggle_without_pin();
    void toggle();
    bool play_prompts();
    void set_state_and_play(const str& word);
    void stop_playback();

    str callid;
    int32_t cobj = 0;
    int32_t leg = 0;
    int account = 0;
    int flag = 0;
    int domain = 0;
    str word, digits, prompts, wrong_pins, stamp;

  private:
    str column(const char* name);
    void hang_up();
    void arm_key_timer();
    str loaded[5];
};

// The flag's state: the clock result for a "clock" flag, else its stored
// `state`; "false" (and a log line) for an account that is no flag.
str get_service_flag_state(int account_id);
str get_service_flag_state_at(int account_id, time_ms now);
// The clock result of the flag's row at a local time as format_local_time
// gives it.
bool evaluate_service_flag_clock(const str& local_time, int32_t flag_row);
// The periodic job: stores the clock results that changed, and answers the
// seconds to the next wall-clock multiple of 15 seconds.
int update_service_flags();
int update_service_flags_at(time_ms now);

extern const call_handler_methods srvflag_call_methods;
extern const call_event_methods srvflag_event_methods;
