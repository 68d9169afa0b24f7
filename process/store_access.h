// What the process layer does through the table store and the settings
// registry: what setting changes do, loading, the restart request, the live
// call tables and the samples taken from them.
#pragma once

struct command_line_options;

#include "base/str.h"
#include "base/time_values.h"

// Registers what a change of a setting does, for the settings of logging,
// of the network layer and of this layer; called once at start-up.
void register_setting_hooks();
// Trace levels of the traced locks from the setting thread_level.
void apply_thread_level();

// Defaults of all settings, then the settings file (empty name: "pbx.xml");
// the columns of every table and the rows of the persistent ones.
void load_settings_and_tables(const str& settings_file);
// Log file, memory log length, category thresholds, syslog target.
void apply_log_settings();
// What the network layer takes from the settings: the explicit routing
// list, the blocking thresholds of failed authentications and the limit of
// queued HTTP client requests.
void apply_network_settings();
// Empties legs and cobjs and frees the CO-lines their legs held.
void clear_live_call_tables();
// Ports given on the command line, for this run only (0: as the settings say).
void apply_command_line_ports(const command_line_options& options);
// Every setting to the server half.
void post_all_settings();
// The background reading of the large tables.
void start_reading_large_tables();

// The restart request (setting reboot_event), written with a save. Caller
// holds ctrl_run_mutex.
void write_restart_request(const str& value);
// run_server drops a request left from an earlier run.
void clear_restart_request();
// Whether any call leg exists. Caller holds ctrl_run_mutex.
bool call_legs_exist();

// The statistics sample of keep_alive_timer: on the first run and then
// when more than 240 seconds have passed. Caller holds ctrl_run_mutex.
void sample_call_statistics();
