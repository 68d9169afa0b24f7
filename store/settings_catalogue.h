// The 275 slots of the settings registry: name, kind and default of each
// setting, in slot order. The slot number is a setting's identity.
#pragma once

class str;

enum setting_kind { setting_reserved, setting_bool, setting_int, setting_text, setting_list };

struct setting_entry {
    const char* name;  // "" for a reserved slot
    setting_kind kind;
    const char* default_value;  // nullptr: no default, a load leaves the value alone
};

const int setting_slots = 275;
extern const setting_entry setting_catalogue[setting_slots];

// Whether the setting holds a password, token or key material, which no
// answer shows.
bool is_secret_setting(const str& name);

// Slots that code of this folder refers to by number.
const int slot_log_filename = 0;
const int slot_log_length = 1;
const int slot_log_event_general = 9;
const int slot_log_event_billing = 27;
const int slot_blacklist_attempts = 54;
const int slot_blacklist_period = 55;
const int slot_ip_routing_list = 78;
const int slot_max_web_requests = 145;
const int slot_random = 101;
const int slot_codec_preference = 149;
const int slot_languages_tones = 194;
const int slot_languages_audio = 195;
const int slot_syslog_server_ip = 252;
const int slot_write_cobjs_to_fs = 256;
const int slot_write_legs_to_fs = 257;
const int slot_thread_level = 274;
