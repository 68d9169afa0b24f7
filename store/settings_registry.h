// The settings registry: 275 numbered system settings, each a name and a text
// value, with the settings file pbx.xml. The control half reads and writes
// under ctrl_run_mutex; other threads read with get_setting_value.
#pragma once

#include <map>

#include "base/str.h"
#include "store/settings_catalogue.h"

struct settings_registry {
    str names[setting_slots];
    str values[setting_slots];
    str settings_file_path;  // empty until set: "pbx.xml"
    str program_path;
    // Obsolete settings still found in old settings files; the start-up data
    // upgrade moves them into the domains and clears them by saving.
    str legacy_record_start;
    str legacy_record_end;
    str legacy_mailbox_call;
    bool legacy_recording = false;
    // The constant mixed into the cell cipher's key, kept in the settings
    // file only when it differs from the built-in default.
    str cell_key;
    // Replacements of the redirection services' endpoints and certificates
    // ("redirect_services"), kept in the settings file only and shown by no
    // page.
    str redirect_services;
    // The outside services' endpoints and the installation's client
    // credentials for them (connector settings), by name.
    std::map<str, str, str_less_fn> connector_values;
    // Values given for this run only (ports on the command line): the file
    // keeps file_values[slot] until the setting is written again.
    bool run_only[setting_slots] = {};
    str file_values[setting_slots];
};

extern settings_registry registry;

int find_setting(const str& name);  // setting_slots when there is none
str get_setting_name(int slot);
str get_setting_value(int slot);
// The current value of a system setting; "" for an unknown name. Safe on
// any thread.
str read_setting(const char* name);
// The setting timezone: the zone of the system.
str get_system_timezone();
str ctrl_read_registry(int slot);
void ctrl_write_setting(int slot, const str& value);
void ctrl_write_registry(int slot, const str& value, bool save);
void ctrl_save_registry();
// Sets a value for this run only: saves keep writing the value the settings
// file had, until the setting is written again by other means.
void ctrl_set_run_only_setting(int slot, const str& value);
void ctrl_load_registry();
void ctrl_post_all_settings();
void copy_settings_to_map(std::map<str, str, str_less_fn>& map);

// What a change of a setting does besides being stored and posted, set at
// start-up by the setting's owner: ctrl_write_registry calls it with the
// setting's name and new value when the value changed. One hook a setting; a
// later one replaces it; an unknown name is ignored.
typedef void (*setting_hook)(const str& name, const str& value);
void set_setting_hook(const char* name, setting_hook hook);

// Forwards a written setting to the server half's copy; the control half's
// wiring sets it to the internal link's sender. Unset, nothing is forwarded.
extern void (*setting_poster)(const str& name, const str& value);

str settings_file_path();
void set_settings_file_path(const str& path);

// Connector settings: the contacts provider's token endpoint
// ("carddav_token_url"), API host ("carddav_api_host") and the OAuth client
// of the installation ("carddav_client_id", "carddav_client_secret"). Kept in
// the settings file only, without a numbered slot, shown by no page; the
// client secret is kept enciphered there. An unknown name reads "". Caller
// holds ctrl_run_mutex.
str ctrl_read_connector_setting(const char* name);
void ctrl_write_connector_setting(const char* name, const str& value, bool save);

str get_cell_key_constant();
// The text of "redirect_services"; caller holds ctrl_run_mutex.
str ctrl_read_redirect_services();
void ctrl_write_cell_key_constant(const str& value, bool save);
