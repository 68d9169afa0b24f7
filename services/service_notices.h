// What voicemail, agent groups, conferences and call features do when an
// account changes. Until those services exist, the notices are kept, newest
// last; the answers that callers need are the plain ones noted below.
#pragma once

#include <deque>

#include "base/str.h"
#include "base/time_values.h"

// Voicemail.
// Voicemail: the NOTIFY of one registration of the account (0: none) is
// posted to its http or https contact, dropped for a soap or soaps one, and
// otherwise sent by the server half in the subscription's dialog.
void send_account_notify(int account_id, int registration_id, const str& event,
                         const str& content_type, const str& body);
void send_registration_notify(int domain, int registration_id, const str& event,
                              const str& content_type, const str& body);
void erase_message(int message_id);
void update_mwi_state(int account_id);
void notify_mwi(int account_id, int registration_id);
void notify_xml_mwi(int account_id, int registration_id);
void notify_feature_events(int account_id, bool dnd, bool cfa, bool cfb, bool cfn,
                           int registration_id);

// Agent groups and conferences. A conference schedule is deleted with its
// recording (inside the recordings folder) and its scheduled dial-out.
void agent_login_all(int account_id);
void agent_logout_all(int account_id);
void record_agent_login_all(int account_id, const str& reason, bool logged_in);
void delete_conference_schedule(int schedule_id);

// Call features: scheduled calls are kept as notices; a service flag reads
// its state column; the next time of day is not known yet (0).
void schedule_call(time_ms due, int account_id, const str& kind, const str& parameter, int id);
void unschedule_call(int account_id, const str& kind, int id);
str get_service_flag_state(int account_id);
time_ms next_time_of_day(const str& time_of_day, const str& zone);

extern std::deque<str> service_notices;
