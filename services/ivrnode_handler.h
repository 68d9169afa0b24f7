// The IVR node: an account of type "ivrnodes" that answers with its
// announcement, collects the caller's keys, matches them against its rules
// and sends the call to the result, or hands the result to its actions and
// web services. The handler is built for one event from the call object
// (type word "ivrnode") and writes its changed slots back when destroyed:
// `is` the state word ("announcement"), `if` the files still to play, `i1`
// the keys collected so far ("E" for an announcement that ended, "T" for the
// key time-out). Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/str.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"
#include "net/web_client.h"

// The variables of an action's parameters and of the "url" request.
typedef std::map<str, str, str_less_fn> ivrnode_variables;

// What the node asks of the external service connectors, filled by the
// control half's wiring; unset, a "url" action sends nothing.
struct ivrnode_hook_table {
    void (*action_url_template)(int domain, const str& url_template,
                                const ivrnode_variables& variables,
                                web_response_callback callback, const str& argument,
                                const str& user, const str& password);
};
extern ivrnode_hook_table ivrnode_hooks;

struct ivrnode_handler {
    ivrnode_handler(int32_t call_id, int32_t leg_id);
    ~ivrnode_handler();
    ivrnode_handler(const ivrnode_handler&) = delete;
    ivrnode_handler& operator=(const ivrnode_handler&) = delete;

    void on_new_call();
    void on_audio_end();
    void on_dtmf(const str& key);
    void on_timeout(const str& name, const str& argument);

    // Plays the first of the files left (answering the leg on the first
    // call); true when a file was taken.
    bool play_next_file();
    void start_timeout();
    bool initial_match(const str& text, const str& rules);
    // The match result: with use_items and a `soap_uri`, the input of the
    // node's actions and web services; otherwise a destination (empty: the
    // call is hung up).
    void process_input(const str& input, bool use_items);
    void hangup_busy();
    void play_answer_files(const str& files_to_play, const str& clear);

    // The most keys a call collects; further keys are dropped.
    static constexpr int max_digits = 256;

    str callid;
    int32_t cobj = 0;
    int32_t leg = 0;
    int account = 0;
    int node = 0;
    int domain = 0;
    str state;
    str digits;
    str files;

  private:
    call_handler_slots slots;
    void start_announcement();
    void route_destination(const str& text);
    void run_action(const str& item, int named_account, const ivrnode_variables& variables);
    void send_ivr_input(const str& url, const str& input);
    void send_action_url(const str& input);
    bool may_change(int named_account, const str& input);
    str column(const char* name);
};

extern const call_handler_methods ivrnode_call_methods;
extern const call_event_methods ivrnode_event_methods;

// A parameter value: form-decoded, then each {name} replaced by that
// variable (blanks around the name ignored; unknown names give nothing).
str expand_action_parameter(const str& value, const ivrnode_variables& variables);
// The rules of an `acturl_regex` column: each starts at a character other
// than blank or tab (its delimiter), keeps blanks until the delimiter comes
// again, and ends at the next blank or tab after that; a rule whose
// delimiter never comes again is dropped.
std::vector<str> split_acturl_rules(const str& column);
// The values of an IVROutput answer (Envelope, Body, IVROutput; names
// without prefix, in any case; a later element replaces an earlier one).
struct ivr_output {
    str destination;
    str wav_file;
    str clear;
};
ivr_output parse_ivr_output(const str& body);
// The call-feature columns that a node's "set" action may change.
bool is_ivr_settable_column(const str& name);

// The answers of the web-service and "url" requests.
void web_callback(const str& tag, const str& address, const str& upload_file, int code,
                  const str& body, const http_header_list& headers);
void ivrnode_url_callback(const str& tag, const str& address, const str& upload_file, int code,
                          const str& body, const http_header_list& headers);

// The node's uploaded prompt "recordings/ivr<id>.wav" (id: the account's
// users row), addressed by the column word "wavfile" only.
str ivrnode_wav_file(int account);
str ivrnode_wav_path(int account, const str& word);
str ivrnode_wav_if_exists(int account, const str& word, const str& page);
str ivrnode_wav_html(int account, const str& word, const str& page);
void delete_ivrnode_wav(int account, const str& word);
