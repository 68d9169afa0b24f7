// Music on hold of a domain, and the catalogue of installed audio languages
// and optional prompts found in the "audio_<language>" folders.
#pragma once

#include <set>

#include "base/str.h"

const int audio_prompt_count = 96;
extern const char* const audio_prompt_catalogue[audio_prompt_count];

// Paths "audio_<language>/<prompt>.wav" found by any scan; never shrinks.
extern std::set<str, str_less_fn> installed_prompts;

str get_moh_source(int domain_id);
str format_moh_source(const str& type, const str& file);
void scan_audio_languages();
void scan_audio_prompts(const str& language);
void add_audio_prompt(const str& name, const str& language);
bool has_audio_prompt(const str& reference, const str& language);
