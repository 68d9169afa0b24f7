// What the AJAX actions, the call links and the audio routes of the web
// server need of the folders above it: the calls the system places, the
// account's presence, paging, voicemail and prompt files, the WAV reader of
// the media side, and the answers of the AJAX handlers. The control half's
// wiring in process/ fills the table; an empty slot does nothing, gives an
// empty text, or (an AJAX handler) leaves the action unanswered with 404.
#pragma once

#include "base/str.h"

struct http_session;

struct web_route_hook_table {
    // Click-to-dial: the account's own phones ring first (the second form
    // connects at once when the account answers).
    void (*start_click_to_dial)(int account, const str& source, const str& destination);
    void (*start_click_to_dial2)(int account, const str& source, const str& destination);
    str (*normalize_phone_number)(int domain, const str& typed);
    int (*get_max_call_duration)(int domain);
    void (*update_presence)(int account);
    // Plays a file to the paging group that the destination names.
    void (*handle_hoot_request)(int account, int domain, const str& destination, const str& file);
    // Voicemail and prompt files.
    void (*mark_messages_heard)(const str& call_id, int domain);
    str (*attendant_welcome_file)(int account);
    str (*attendant_prompt_file)(int account, const str& key);
    str (*extension_wav_path)(int account, const str& file);
    str (*attendant_wav_path)(int account, const str& file);
    str (*ivrnode_wav_path)(int account, const str& file);
    str (*acd_wav_path)(int account, const str& file);
    str (*hoot_wav_path)(int account, const str& file);
    bool (*has_permission)(int actor, int target, const str& column, bool empty_answer);
    // The whole WAV file as 16-bit PCM behind a 44-byte header; empty when
    // the file is no RIFF/WAVE file the media side reads.
    str (*read_wav_as_pcm)(const str& path);
    // AJAX handlers: the XML or bare text they answer.
    str (*ajax_verify_agents)(const str& accounts, int domain);
    str (*ajax_verify_extension)(const str& extension, int domain);
    str (*ajax_verify_service_flag)(const str& service_flag, int domain);
    str (*ajax_suggest_extension)(const str& typed, int domain);
    str (*ajax_suggest_autoattendant)(const str& typed, int domain);
    str (*ajax_suggest_conference)(const str& typed, int domain);
    str (*ajax_suggest_serviceflag)(const str& typed, int domain);
    str (*ajax_suggest_ivr)(const str& typed, int domain);
    str (*ajax_suggest_speed)(const str& typed, int domain);
    str (*ajax_suggest_adrbook)(const str& typed, int domain, int account);
    str (*ajax_suggest_accounts)(const str& typed, int domain, int account);
    str (*ajax_acd_agents)(int queue, http_session& s);
    str (*ajax_acd_calls)(int queue, http_session& s, const str& f, const str& c, const str& r,
                          const str& w);
    str (*ajax_get_user_id)(int domain, const str& user);
    str (*ajax_get_user_type)(int domain, const str& user);
    str (*ajax_dialplan_test)(int domain, const str& dialplan, const str& input);
    str (*ajax_load_template)(int domain, int user, const str& page, bool default_copy, int level,
                              int session_domain, bool remove);
    str (*ajax_load_translation)(const str& page, bool default_copy, const str& language,
                                 int level);
};
extern web_route_hook_table web_route_hooks;
