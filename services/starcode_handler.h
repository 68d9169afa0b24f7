// The star-code call: a call object of type "starcode" that answers, has
// the dialled code carried out by the catalogue and tells the caller the
// result word with its prompts, or collects the further keys a word waits
// for. The handler is built for one event from the call object and writes
// back, when destroyed, only the slots that changed: `is` the result word,
// `if` the prompts still to play, `i1` the keys collected (before that the
// code's argument), `i2` and `i3` the word's second and third values, `i4`
// when the word was entered ("seconds.milliseconds"), `i5` the playback
// details flag, `i6` the wrong PINs of this call, `i7` the recording
// descriptor of a prompt being recorded (no key reaches it). Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"

class starcode_handler {
  public:
    explicit starcode_handler(int32_t call);
    ~starcode_handler();
    starcode_handler(const starcode_handler&) = delete;
    starcode_handler& operator=(const starcode_handler&) = delete;

    // --- Events ---
    // pin_given: the caller has proved the mailbox PIN already.
    void on_new_call(const str& code, bool pin_given);
    void on_audio_end();
    void on_hangup(int32_t hung_up, int32_t primary);
    void on_dtmf(const str& key);
    void on_timeout(const str& name);

    // --- Words ---
    // Makes the word current (restamping `i4` when it changes) and plays
    // its prompts.
    void enter_result(const str& word);
    str get_prompts();
    // Plays the first file of `if`; false when nothing was left.
    bool play_next();
    void stop_playback();
    // Ends the whole call with 486.
    void hang_up();
    // The result of the code run from step 5 of the entry on: a hand-over
    // to the mailbox or the word's prompts.
    void act_on_result();
    // `i1` becomes the orbit's name and the caller sees the orbit.
    void show_orbit(int orbit);
    // Records a change of the account's settings made from the phone.
    void change_setting(const char* column, const str& value, const str& log_text, bool report);

    // The record, public for the catalogue and the tests.
    int32_t cobj = 0;
    int32_t leg = 0;
    str callid;
    int account = 0;
    int domain = 0;
    str word, prompts, i1, i2, i3, stamp, i5, wrong_pins, recording;

    // Whole seconds since the word was entered.
    int64_t seconds_in_word();

  private:
    void dtmf_hash();
    void dtmf_star(const str& key);
    void dtmf_digit(const str& key);
    void forwarding_done(const char* column, const char* log_format, const char* next);
    void forwarding_cleared(const char* column, const char* log_format, const str& key,
                            const char* next);
    void hot_desk_extension(const str& key);
    void hot_desk_pin(const str& key);
    void mailbox_pin();
    bool pin_refused();
    void arm_key_timer();

    str loaded[9];
};

// Whether the word waits for keys: its prompts replay until more than 20
// seconds have passed since it was entered, then the call ends.
bool is_waiting_word(const str& word);

// The catalogue: carries out the dialled code for the handler's account
// and answers the result word. It may fill `i1` to `i3`, and it sets the
// handler's call object to 0 when it handed the call on.
str execute_star_code(starcode_handler& h, const str& dialled, bool pin_given);

// The catalogue's row that the text matches from row `start` on (-1:
// none), with which of the row's columns matched and the text after the
// code. Rows follow the order in which the domain's codes are tried.
struct star_code_match {
    int row = -1;
    int column = 0;
    bool whole = false;
    int argument = 0;  // where the argument begins in the text
};
star_code_match match_star_code(int domain, const str& dialled, int start);
// The number of rows, a row's code columns (1: the second code of a row of
// two, null for none) and how its codes match: whole text, a prefix with
// the argument after it, or whole first and then as a prefix.
enum class star_code_kind { whole, prefix, whole_then_prefix };
int star_code_row_count();
const char* star_code_column(int row, int column);
star_code_kind star_code_match_kind(int row);

// A keyed wake-up time: three or four digits, minutes' tens up to 5, hours
// up to 23; three digits that could still take a fourth count only when
// final.
bool is_valid_wakeup_time(const str& digits, bool final);
// Stores the keyed time (H:MM or HH:MM; empty cancels) as the extension's
// wake-up time and fires the domain's wake-up action URL; the time stored.
str set_wakeup_time(int account, const str& digits);

// Hot desking: the phone the account sits at (its `cfr`) shows the
// account's message summary, or its own again.
void send_mwi_to_hot_desk(int account);
void restore_hot_desk_mwi(int account);

// Service redirection: 1 when the actor may redirect the account (the
// typed table's flag and night lists then carry "#t" and the destination
// in front, or lose them for an empty destination), else 0; the second form
// for every active account of the type in the domain, the count.
int set_service_redirection(int domain, int actor, int account, const str& table_name,
                            const str& flag_column, const str& night_column,
                            const str& destination);
int set_service_redirection_all(int actor, int domain, const str& table_name,
                                const str& flag_column, const str& night_column,
                                const str& destination);

extern const call_handler_methods starcode_call_methods;
extern const call_event_methods starcode_event_methods;
