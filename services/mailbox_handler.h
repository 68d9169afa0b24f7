// The voice mailbox of an extension: the call service of call objects whose
// type is "mailbox", serving the extension named by the object's `iu`. A
// handler lives for one event; the dialogue is kept in the call object's
// slots (is: state, if: prompts still to play, i1: message list, i2: digits,
// i3: counts, i4: message row, i5: playback speed, i6: wrong PINs), written
// back when the handler is destroyed, unless the call was handed on or
// ended. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"
#include "services/mailbox_files.h"

class mailbox_handler {
  public:
    // Leg 0 takes the call object's own leg.
    mailbox_handler(int32_t call, int32_t leg);
    ~mailbox_handler();
    mailbox_handler(const mailbox_handler&) = delete;
    mailbox_handler& operator=(const mailbox_handler&) = delete;

    // --- Entry ---
    // A call for the mailbox; owner: the caller is known to be its owner.
    // The greeting key picks a personal greeting (0: the account's own);
    // pin_first asks an owner with a PIN for it even on his own phone.
    void on_new_call(bool owner, int greeting, bool pin_first = false);
    // A call to one of the extension's fax numbers.
    void on_diverted_call();
    void start_message_retrieval(const str& message);
    void start_greeting_recording();
    void start_name_recording();
    void start_direct_recording();

    // --- Events ---
    void on_audio_end();
    void on_dtmf(const str& key);
    void on_timeout(const str& name);
    void on_hangup();

    // --- States ---
    void enter_state(const str& state);
    str get_prompts(int greeting);
    bool play_next();
    void arm_inactive_timer(int seconds);
    void advance_message(bool drop_current);
    void answer_silently();
    bool escape_call(char key);
    void redirect_to_external_voicemail(const str& destination);
    str first_state(bool owner);
    str owner_start_state();

    // --- Messages ---
    void load_message_counts();
    int new_message_count();
    int saved_message_count();
    void store_message(int minimum_seconds);
    void deliver_message(int32_t message);
    bool may_call_back(const str& number);

    // The record, public for the tests that look at it.
    int32_t cobj = 0;
    int32_t leg = 0;
    str callid;
    int account = 0;
    int domain = 0;
    bool counted = false;
    str state, message_list, digits, counts;
    int32_t message_id = 0;
    str speed;
    int pin_errors = 0;
    str files;

  private:
    void answer(bool recording_start);
    void hang_up_caller();
    void route_away(const str& destination, int calling_account);
    int32_t current_message();
    void start_fax_reception();
    void record_into(const str& file, bool compress);
    str move_menu();
    str message_prompts();
    str caller_greeting(int greeting);
    str greeting_list();
    str count_prompts();
    str next_message_prompts();
    str send_menu_prompts();
    str name_part();
    str spoken_target(int target);
    void change_setting(const char* column, const str& value, const char* log_text);
    void owner_menu_or_messages();
    void check_pin(char key);
    void wrong_pin();
    void caller_key(char key);
    void owner_key(char key);
    void message_key(char key);
    void move_key(char key);
    void personal_key(char key);

    str loaded[8];
};

// The escape destination of key 0: the account's mailbox_escape ("-": none),
// else the domain's.
str get_mailbox_escape(int domain, int account);
// Whether the greeting offers the owner's cell phone to the caller.
bool offer_cell_phone(int domain, int account, const str& caller_number);
// Whether the envelope of a message is played.
bool plays_envelope(int domain, int account);
// The Diversion of a call diverted to the mailbox, in the form the setting
// diversion_style picks ("sip": the account's name-addr, else a tel URI).
void set_diversion(int32_t call, int account, const str& reason);

extern const call_handler_methods mailbox_call_methods;
extern const call_event_methods mailbox_event_methods;
