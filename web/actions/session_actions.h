// Form actions for the account the session works on: messages, prompts,
// registrations, welcome mail, check-sync, agent queue, locations, instant
// messages, conferences and calls. Caller holds ctrl_run_mutex.
#pragma once

struct form_action;

void delete_conference(form_action& a);
void send_colleague_message(form_action& a);
void send_colleague_message_from(form_action& a, int sender);
void delete_voicemail_message(form_action& a);
void delete_prompt_file(form_action& a);
// The picture of the session's extension.
void delete_picture_file(form_action& a);
void clear_session_registrations(form_action& a);
void send_session_welcome(form_action& a);
void send_check_sync_request(form_action& a);
// "activesync": the session account's connector takes up its saved settings.
void start_activesync(form_action& a);
void choose_agent_queue(form_action& a);
void set_session_location(form_action& a);
void add_location(form_action& a);
void end_call(form_action& a);
