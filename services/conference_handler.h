// Conference rooms: accounts of type "conferences" whose calls (type word
// "conference") pass an entry road (language, welcome, PIN, name) and then
// sit in the room's mix in the server half. The handler is built for one
// event and writes back its changed slots: `is` the state word, `if` the
// prompts still to play, `i1` the digits typed on the entry road, `i2` the
// command digits in the conference, `i3` the role word and the schedule
// row, `i4` the mix number (services/conference_keys.h), `i5` the time
// the call entered the conference, `i6` the name recording, `i7` the wrong
// PINs typed, `i8` "moh" while the conference plays music on the leg. The calls of
// one conference share `iu` and `i4`. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"

class conference_handler {
  public:
    // Leg 0 takes the call object's own leg (the caller's).
    conference_handler(int32_t call, int32_t leg);
    ~conference_handler();
    conference_handler(const conference_handler&) = delete;
    conference_handler& operator=(const conference_handler&) = delete;

    void on_new_call();
    void on_audio_end();
    void on_dtmf(const str& key);
    void on_hangup();

    // The call joins the room's conference without a PIN (star codes, the
    // call-management menu); the room is already its serving account.
    void join_without_pin(int room_account);
    // An answered dial-out joins: for a schedule row the schedule's
    // conference in its room (the room becomes the serving account), for 0
    // the conference of the account (a room of type "call").
    void join_scheduled(int account, const str& number, int32_t schedule);

    void enter(const char* state);
    int count_calls(bool only_in_conference);
    bool schedule_records();
    str intro_mode();
    bool needs_pin();
    int call_domain() const { return domain; }
    str state_prompts();
    bool play_next();
    const char* first_state();
    void ask_name();

    bool moderator_present();
    bool last_moderator();
    str moderator_enter_mode();
    str moderator_exit_mode();
    str music_source();
    void start_music();
    void stop_music_of_others(int32_t except_call);

    str callid;
    int32_t cobj = 0;
    int32_t leg = 0;
    int room = 0;    // serving account (`iu`)
    int domain = 0;  // the call object's domain
    str state, queue, digits, commands, key, name_file, role;
    int32_t schedule = 0;

    // The room's `conferences` column; empty when the room has no row.
    str column(const char* name);

  private:
    void enter_conference();
    void conference_dtmf(const str& key);
    void collect_pin(const str& key);
    void wrong_pin();
    void set_key(uint32_t mix);
    void hang_up_others(const char* log_format, const str* pressed);
    void post_announcement(const char* tone);
    str loaded[7];  // is, if, i1, i2, i3, i4, i6 as read
};

// The offered languages of the call's room in order: its `conflangs`
// that are also installed (`languages_audio`).
std::vector<str> conference_languages(int32_t call);

// The room's participant list to the moderator's extension (mail).
void send_conference_participant_list(int32_t call, int account);

// The star code's join: the call, a "conference" call of the room, joins on
// behalf of the account.
void conference_join_without_pin(int32_t call, int room, int account);
// A dial-out's answer joins (the system-placed call of kind "jc").
void conference_join_scheduled(int32_t call, int account, const str& number, int32_t schedule);

// Checks the rooms at load: a room nobody could unmute is logged.
void check_conference_rooms();

extern const call_handler_methods conference_call_methods;
extern const call_event_methods conference_event_methods;
