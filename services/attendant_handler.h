// The attendant: the call service of auto-attendant accounts and the
// personal attendant of every extension. A handler object lives for one
// event of one call object; what must outlast the event is kept in the call
// object's slot columns, loaded when the object is built and written back
// (only what changed) when it is destroyed. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "base/str.h"
#include "calls/call_handler.h"

class attendant_handler {
  public:
    // Timer names of the primary leg.
    static const char* const timer_extension;  // "extension"
    static const char* const timer_mailbox;    // "mailbox"
    static const char* const timer_operator;   // "operator"
    static const char* const timer_noanswer;   // "noanswer"
    static const char* const timer_cell;       // "cell"
    static const char* const timer_blind;      // "blind"
    static const char* const timer_press;      // "press"
    static const char* const timer_timeout;    // "timeout"
    static const char* const timer_wait;       // "wait"
    static const char* const timer_loopout;    // "loopout"
    // Results of a key entry: connect, not found, search by name, mailbox,
    // outside number, language.
    static const char* const key_connect;         // "c"
    static const char* const key_not_found;       // "n"
    static const char* const key_search;          // "s"
    static const char* const key_mailbox;         // "m"
    static const char* const key_outside;         // "r"
    static const char* const key_language;        // "l"
    static const char* const service_prefix;      // "*#"
    static const char* const completion_pound;    // "pound"
    static const char* const prompt_language;     // "lang"
    static const char* const name_trigger_start;  // "start"
    static const char* const audio_folder;        // "audio_"
    static const char* const missed_mark;         // "missed"

    // Builds the handler for a call object; leg 0 takes the object's
    // primary leg.
    attendant_handler(int32_t call, int32_t leg);
    // Writes the changed slots back in one row store.
    ~attendant_handler();
    attendant_handler(const attendant_handler&) = delete;
    attendant_handler& operator=(const attendant_handler&) = delete;

    // --- States and prompts ---
    // Switches to a state and presents it on the primary leg.
    void enter_state(const str& state);
    // Answers the primary leg with the list, as the current state plays it.
    bool play_prompts(const str& prompt_list);
    // Answers the primary leg with nothing to play.
    void stop_prompts();
    // Answers another leg of the call with nothing to play.
    void stop_leg_prompts(int32_t leg);
    // The prompt list of the current state.
    str get_prompts();
    // Whether the target extension has a door-opener address.
    bool target_has_door_url();
    // Whether the call is talking or on hold.
    bool is_call_active();

    // --- Routing decisions ---
    // Takes over a call from one of the domain's cell phones.
    bool check_cell_phone_caller();
    // Sends the call to the night number of a set service flag.
    bool check_night_service();
    // Sets the call's language from the attendant's first language.
    void set_first_language();

    // --- Call entry ---
    // A call routed to an extension (account) or an auto attendant (0).
    void on_new_call(int account, bool try_cell_caller, int alias);
    // Begins the dialogue again for a caller already in the system.
    void start(const str& destination, bool try_cell_caller);
    // An intercom call to the extension named by the text.
    void on_intercom_call(const str& destination);
    // A call to the cell phones of the extension named by the text.
    void on_cell_phone_call(const str& destination);
    // Starts listening for a fax tone on the primary leg.
    void start_fax_detection();
    // Stops listening for a fax tone.
    void stop_fax_detection();
    // Arms the timer that sends an idle caller to the operator.
    void arm_operator_timer();

    // --- Connection to an account ---
    // Connects the caller to the target account.
    void connect_to_account();
    // Rings the registrations of the target (and its cell phones at once
    // when told so) with the caller's address, the called one, the melody
    // and the caller's picture.
    void ring_target(const std::set<int32_t>& ring_set, int ring_account, const str& from, const str& to,
                     const std::vector<int32_t>& cell_rows, bool call_cells_now);

    // --- End of prompts and dialling ---
    // The primary leg's prompt list ended.
    void on_audio_end();
    // Routes the call to the number through the target's dial plan; the
    // call then belongs to whatever serves the number.
    void route_to_number(const str& number);
    // Matches the collected digits after a key; gives the result word.
    str match_dialled_digits(char key);
    // Matches the collected keys of a name search; gives the result word.
    str match_name_keys(char key);
    // Matches the keys against one menu entry's columns.
    bool match_key_action(const char* input_column, const char* prompt_column,
                          const char* code_column, char key, bool& partial, str& word);
    // Whether the text names an extension the caller may dial.
    bool is_dialable_extension(const str& text);
    // Dials the destination the caller entered.
    void dial_target();
    // Dials the number the caller typed to the outside.
    void dial_outside_number();
    // Runs the attendant's key action.
    void run_action();
    // Forgets the keys collected so far.
    void clear_collected_keys(int account);
    // Whether some alias name of the domain begins with the text.
    bool alias_name_begins_with(const str& text);
    // The key action cannot run: the caller hears so and gets the menu.
    void action_failed();
    // A wrong action PIN: another try, or the end of the call after the
    // last one.
    void on_wrong_pin();

    // --- Key menu ---
    // A key pressed on the primary leg.
    void on_dtmf(const str& key);
    // Arms (or with 0 seconds cancels) the key timer with the key text.
    void set_press_timer(int seconds, const str& key);
    // Arms a named timer of the primary leg.
    void set_timer(int seconds, const str& name);
    // Asks the caller to say a name.
    void ask_caller_name();
    // Acts on a result word of the digit matching; false for the empty word.
    void act_on_word(const str& word, bool& decided);
    // "*#" opens the service codes; anything else plays the menu again.
    void service_code_check();
    // The keys of each group of states.
    void menu_key(char key);
    void name_key(char key);
    void select_key(char key);
    void pin_key(char key);
    void callback_key(char key);
    // The caller's name is recorded: the target is rung.
    void ring_after_name();
    // Fetches the door opener's address.
    void open_door(const str& url);

    // --- Camp-on, busy and call-back offers ---
    // The target is busy.
    void on_extension_busy();
    // The target cannot be reached.
    void on_extension_unavailable();
    // Refuses an anonymous caller the target does not accept.
    void reject_anonymous();
    // Ends an attempt with an announcement or a rejection.
    void end_in_state(const str& state, int code, const str& reason);
    // Drops the timers of the primary leg and the other legs.
    void stop_ringing();
    // Records a missed call for the target.
    void record_missed_call();
    // Hangs up the call as busy.
    void hangup_busy();
    // Returns the call to the extension that transferred it; false (nothing
    // done) when the origin names no extension of the domain.
    bool transfer_back_to_origin();
    // Puts the caller on the target's call-back list.
    void add_callback();

    // --- Call progress ---
    // A provisional response on a leg the handler placed.
    void on_ringing(const dialog_response& response);
    // A success response; true lets call control connect the leg.
    bool on_connected(const dialog_response& response, bool internal);
    // A final failure on a leg the handler placed.
    void on_failure(int code, const dialog_response& response, const str& contact);
    // A leg of the call hung up.
    void on_hangup(int32_t leg, int32_t primary);
    // Whether music on hold plays to the other party.
    bool on_hold();
    // The prompt list on another leg ended.
    void on_leg_audio_end(const str& dialog_id);
    // A key pressed on another leg.
    void on_leg_dtmf(const str& dialog_id, const str& key);
    // A named timer of the call expired.
    void on_timeout(const str& name, const str& argument);
    // Answers a leg with a list to play.
    bool answer_leg(int32_t leg, const str& prompt_list);
    // The menu played to the called party.
    str get_screening_prompts();
    // Makes up an answer on a leg as if it had answered.
    void answer_internally(int32_t leg, int code);
    // Deletes the caller's recorded name file.
    void delete_recorded_name();
    // Moves a leg into a call of its own with the cell-phone menu.
    void start_cell_phone_menu(int32_t leg);
    // Arms the timer that ends an attendant call.
    void arm_hangup_timer();
    // Ends the welcome repetitions.
    void end_welcome_loop();

    // --- Redirection, mailbox and office hours ---
    // Places one call to a cell-phone number of the target.
    bool call_cell_phone(const str& number);
    // Remembers the account that blind-transferred the call.
    void on_refer(int account);
    // The music-on-hold source while the call is on hold.
    str get_moh_source(int32_t leg, int domain);
    // Redirects the caller to a number.
    void redirect_to_number(const str& number, const str& reason);
    // Hands the caller to the target's mailbox.
    void send_to_mailbox(const str& reason, int greeting);
    // Connects the caller to a number.
    void connect_to_number(const str& text, int attempt);
    // Whether the caller is an extension calling the number.
    bool is_calling_extension(const str& number);
    // The attendant's music-on-hold source.
    str get_attendant_moh();

    // --- The record ---
    str leg_call_id;   // the primary leg's CallID
    int32_t call = 0;  // call object; 0 once handed to another handler
    int32_t leg = 0;   // primary leg
    int account = 0;   // serving account (0: personal attendant)
    int domain = 0;
    int attendant = 0;         // attendants row (0: personal attendant)
    str state;                 // state word
    str destination;           // destination text
    int target = 0;            // target account
    int alias = 0;             // alias row
    str offered;               // offered accounts or PIN digits
    str recorded_name;         // recorded name file
    str dialled;               // number being dialled
    str collected;             // collected keys
    str transfer_origin;       // account that transferred the call
    call_handler_slots slots;  // the loaded texts of the slots
    int welcome_count = 0;
    // While a key action waits for its PIN the welcome loop is over, so its
    // slot counts the wrong PINs.
    int& wrong_pins = welcome_count;
    static const int max_wrong_pins = 3;
};

// Turns a call object into a personal-attendant call without target on the
// leg.
void make_attendant_call(int32_t call, int32_t leg);
// A timer's expiry in milliseconds for seconds from a setting, kept within
// the range the link takes (a huge value does not wrap).
str timer_milliseconds(int seconds);
// Whether the state is one where the target is being rung.
bool is_attendant_ringing_state(const str& state);
// Whether the state is one where the caller talks.
bool is_attendant_connected_state(const str& state);
