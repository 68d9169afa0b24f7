// The running time segment of a call object (waiting, ringing, talking,
// with hold periods beside them), the call-segment records (`cdri`) written
// when the segments close, and the hooks that report calls to the outside:
// CRM connectors, the agent-group queue and the domain's call action URL.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"

typedef std::map<str, str, str_less_fn> action_url_variables;

// What the segments ask of the layers above call control, filled by the
// control half's wiring. An entry left unset does nothing.
struct call_segment_hook_table {
    // The agent group's handler for the call object with no leg: its
    // segment end serves the next waiting call of the queue.
    void (*acd_segment_end)(int32_t call);
    // The account's CRM connector, keyed "domain:account": log in with the
    // user name, password and address, then look the party up (final false)
    // or record the call with its talk time in ms (final true); a call the
    // user logs from the web carries a description.
    void (*crm_call_report)(const str& key, const str& domain, const str& account,
                            const str& user, const str& password, const str& address,
                            const str& party, const str& description, const str& direction,
                            const str& talk, const str& cmc, bool final);
    // One of the domain's action URLs: the template expanded with the
    // variables and sent with the domain's action-URL credentials; nothing
    // for an empty template.
    void (*fire_action_url)(int domain, const str& url_template, const str& data,
                            const action_url_variables& variables);
};

extern call_segment_hook_table call_segment_hooks;

// Moves the call object to the segment "dw" (waiting), "dr" (ringing), "dt"
// (talking) or, with the empty text, closes the segments: the time of the
// ending segment is credited, and the close writes one `cdri` record.
void set_call_segment(int32_t call, const str& segment);
void write_call_segment_record(int32_t call);
void report_call_to_crm(int32_t call, const str& domain, const str& from, const str& to,
                        const str& type, const str& answering, const str& talk, const str& cmc,
                        bool final);
void report_account_call_to_crm(int32_t call, const str& domain, const str& account,
                                bool outbound, const str& from, const str& to, const str& talk,
                                const str& cmc, bool final);
void start_crm_call_report(const str& account, const str& party, const str& domain,
                           const str& direction, const str& talk, const str& cmc, bool final,
                           const str& description = str());
// The highest leg of the leg's call object whose `ext` is the account
// (differ false) or is not (differ true), the leg itself included; 0 when
// none.
int32_t find_call_leg_by_account(const str& account, int32_t leg, bool differ);
// A duration or count text as a number: leading blanks and tabs and a sign
// are taken; a text without digits is 0.
int64_t segment_number(const str& text);
