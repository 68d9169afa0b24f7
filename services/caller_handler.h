// Calls the exchange places itself (type word "caller"): the first party is
// rung (an extension's phones, or a number through the dial plan), and once
// it answers the call either plays an announcement and waits for a key or
// goes on at once to its second party. The kind word in `is` decides what
// differs: "camp" (camp-on call-back), "mwi" (new messages on a cell
// phone), "c2d" and "c2d2" (click-to-dial), "c2c" (two numbers joined),
// "jc" (dial-out into a conference), "wakeup", "cb" (call-back that asks
// for a number) and "ccb" (cell-phone call-back). The slots: `i1` the
// account the call is placed for, `i2` the seconds the answering party has
// for a key, `i3` the second party, `i4` the first party, `i5` the
// conference schedule ("jc") or the serving account ("cb", "ccb").
// The handler is built for one event and writes back its changed slots.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"

class caller_handler {
  public:
    // Leg 0 takes the call object's own `leg`.
    caller_handler(int32_t call, int32_t leg);
    ~caller_handler();
    caller_handler(const caller_handler&) = delete;
    caller_handler& operator=(const caller_handler&) = delete;

    // A new call object for the account with the two name-addrs, in state
    // "idle" and of type "caller"; the handler on it.
    static caller_handler create(int account, const str& from, const str& to);

    // The click-to-dial kinds: the destination, the party rung first and
    // its seconds for a key. False (the call already ended with 486) when
    // nothing could be rung.
    bool start_c2d(const str& destination, const str& user, int seconds);
    bool start_c2d2(const str& destination, const str& user, int seconds);
    // The other kinds; each ends the call with 486 when nothing rings.
    bool start_camp_call(const str& called, int seconds);
    bool start_mwi_call(const str& called, int seconds);
    bool start_c2c(const str& called, const str& second_number, int seconds);
    bool start_conf_join_call(const str& called, const str& user, int schedule, int seconds);
    bool start_wakeup_call(const str& called, const str& user, int seconds);
    bool start_callback_call(const str& called, const str& id, int serving, int seconds);
    bool start_cell_callback_call(const str& called, const str& id, int serving, int seconds);

    // Rings the first party; false when nothing rings.
    bool place_call(bool intercom);
    str get_id() const;
    int get_domain() const;

    void on_connected(const str& leg_call_id);
    void on_failure(int code, const str& leg_call_id);
    void on_audio_end();
    void on_dtmf(const str& digits);
    void on_timeout(const str& arg1, const str& arg2, int32_t timeout_leg);
    bool on_hold();
    void on_new_call(const new_call_request& request);

    // The prompt list the answering party hears, by kind.
    str answer_prompts();

    str callid;
    int32_t cobj = 0;
    int32_t leg = 0;
    str kind;
    int account = 0;
    int seconds = 0;
    str second_party, first_party;
    int number = 0;

    // A "cb" call goes to the trunk call handler, which asks for the
    // number to dial.
    void connect_callback();

  private:
    bool start(const char* word, const str& destination, const str& user, int seconds,
               bool intercom);
    void route_second_party(const str& destination);
    void hangup_busy();
    void hand_over();
    void on_key(char key);
    void join_conference();
    str loaded[7];  // is, i1 to i6 as read
};

// Click-to-dial for the account: its phones (the source) ring first, then
// the destination is dialled, after key 1 (first form) or at once (second
// form). The new call's id, or empty when nothing could be rung.
str start_click_to_dial(int account, const str& source, const str& destination);
str start_click_to_dial2(int account, const str& source, const str& destination);

// The wake-up time five minutes after the local hour and minute, "%d:%d"
// ("23:58" gives "0:3").
str snooze_time(int hour, int minute);

// A wake-up call that was not answered (reason "timeout" or "error"): the
// domain's action URL and the extension's failure mail.
void report_missed_wakeup(int32_t call, int32_t leg, const str& reason);

// What the calls the exchange places need of the layers above.
struct caller_hook_table {
    void (*send_text_email)(const str& recipients, const str& subject, const str& text);
};
extern caller_hook_table caller_hooks;

extern const call_handler_methods caller_call_methods;
extern const call_event_methods caller_event_methods;
