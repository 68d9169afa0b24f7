// What the attendant plays in each of its states: the welcome prompt with its
// uploaded and flag-dependent variants, the main menu built from the ten
// menu entries of the attendant, the confirmations, the call-back offer, the
// name choice and the service-code announcements. Lists are blank-separated
// items of a prompt list. File names that come from the configuration stay
// inside the media folders: others are left out and logged. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

class attendant_handler;

// The announcement of one menu entry of the attendants row: the pause, the
// entry's prompt and its keys (or, for the language entry, the offer spoken
// in the other language); empty when the entry announces nothing.
str menu_entry_prompt(int32_t call, int attendant, const char* prompt_column,
                      const char* input_column, const char* pause_column);
// Whether the uploaded prompt of the file column applies: it is set and,
// with a flag column, the service flag named there is on. out = the file.
bool get_flagged_prompt(int domain, int attendant, const char* file_column,
                        const char* flag_column, str& out);
// The silence words of a pause setting (empty: 2).
str pause_prompt(const str& pause);

// The parts of the lists, for the handler's current call and state.
str welcome_prompt(const attendant_handler& h);
str main_menu_prompt(const attendant_handler& h);
str callback_offer_prompt(const attendant_handler& h);
str name_choice_prompt(const attendant_handler& h);
// The system's own address towards the outside, byte by byte.
str say_ip_prompt();
// The software version, character by character.
str say_version_prompt();
