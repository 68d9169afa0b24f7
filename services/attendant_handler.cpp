#include "services/attendant_handler.h"

const char* const attendant_handler::timer_extension = "extension";
const char* const attendant_handler::timer_mailbox = "mailbox";
const char* const attendant_handler::timer_operator = "operator";
const char* const attendant_handler::timer_noanswer = "noanswer";
const char* const attendant_handler::timer_cell = "cell";
const char* const attendant_handler::timer_blind = "blind";
const char* const attendant_handler::timer_press = "press";
const char* const attendant_handler::timer_timeout = "timeout";
const char* const attendant_handler::timer_wait = "wait";
const char* const attendant_handler::timer_loopout = "loopout";
const char* const attendant_handler::key_connect = "c";
const char* const attendant_handler::key_not_found = "n";
const char* const attendant_handler::key_search = "s";
const char* const attendant_handler::key_mailbox = "m";
const char* const attendant_handler::key_outside = "r";
const char* const attendant_handler::key_language = "l";
const char* const attendant_handler::service_prefix = "*#";
const char* const attendant_handler::completion_pound = "pound";
const char* const attendant_handler::prompt_language = "lang";
const char* const attendant_handler::name_trigger_start = "start";
const char* const attendant_handler::audio_folder = "audio_";
const char* const attendant_handler::missed_mark = "missed";
