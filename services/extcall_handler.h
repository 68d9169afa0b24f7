// The trunk call handler: a call object while it is connected, or being
// connected, to an outside number, and the dial-in services that end in
// such a call (account and PIN, calling cards, another number after the far
// end hung up). A handler lives for one event; the call's progress is kept
// in the call object's slots. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "calls/call_handler.h"

class extcall_handler {
  public:
    // Leg 0 takes the call object's primary leg.
    extcall_handler(int32_t call, int32_t leg);
    // Writes the changed slots back, unless the call went to another handler.
    ~extcall_handler();
    extcall_handler(const extcall_handler&) = delete;
    extcall_handler& operator=(const extcall_handler&) = delete;

    // --- Events ---
    void dial(const str& number);
    void ask_number();
    void ask_pin();
    void on_ringing(bool has_sdp);
    bool on_connected();
    void on_failure(int code, const str& reason, const str& dialog_id);
    void on_hangup(int32_t leg, int32_t primary);
    void on_audio_end();
    void on_dtmf(const str& key);
    void on_timeout(const str& name, const str& argument, int32_t leg);
    bool on_hold();
    str get_moh_source(int32_t leg, int domain);

    // --- Procedures ---
    void dial_number(const str& number, const str& limit);
    bool start_call(const str& number, int start_after, bool cell);
    void enter_state(const char* next);
    void set_state_directly(const char* next);
    str state_prompts();
    void play_next();
    void stop_prompt();
    void hangup();

    // Wrong PIN entries that end the call.
    static const int max_wrong_pins = 3;

    int32_t call = 0;  // 0 once the call belongs to another handler
    int32_t leg = 0;   // the caller's leg
    str dialog_id;
    int serving = 0;  // `iu`
    int domain = 0;
    str state, prompts, account_name, expected, number, alternatives, limit, digits;
    int wrong_pins = 0;

  private:
    bool is_calling_card() const;
    bool is_call_answered() const;
    int calling_account() const;
    void pin_accepted();
    bool pin_refused();
    void dial_digits();
    void redial();
    void call_back(const str& target);
    void autodial();
    void cancel_request_timeout();
    bool count_wrong_pin();
    call_handler_slots slots;
};

// The rule of a calling card's dialling completion: "#" complete, "T" wait
// for a pause, blank more digits.
str autodial_state(const str& digits, const str& rule);
// Whether the code is a customer id the account may give.
bool is_valid_customer_id(int account, const str& code);
// Compares two PINs with same_pin; an empty expected PIN never matches.
bool pin_matches(const str& typed, const str& expected);
