// The languages in which prompts and tones play for accounts and domains,
// and links to the system's own web address in account texts.
#pragma once

#include "base/str.h"

// The web languages: an extension's lang_web or a conference's language,
// else its domain's; the domain's lang_web, else the setting language_web,
// else "en".
str get_account_web_language(int account_id);
str get_domain_web_language(int domain_id);
// The setting language_audio, else "en".
str get_system_audio_language();
str get_account_audio_language(int account_id, int domain_id);
str get_domain_audio_language(int domain_id);
str get_domain_tone_language(int domain_id);
// The first "{x-pre-http}" becomes "{x-pre-adr}", with ":" and the HTTP port
// when that is neither 80 nor unknown.
str expand_pre_placeholders(const str& text);
str account_picture_url(const str& base, int account_id);
str account_picture_img(const str& base, int account_id);
