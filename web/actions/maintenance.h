// The maintenance pages' actions: music-on-hold rows, audio files,
// locations and access entries removed, a domain's log levels, the WAV
// cache, call ports, and the host reboot. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"

struct http_session;

void delete_selected_mohs(const str_map& args);
void save_domain_log_level(const str_map& args, http_session& session);
void delete_selected_audiofiles(const str_map& args);
void delete_selected_locations(const str_map& args, http_session& session);
// Flushes the disks, logs and reboots the host 10 seconds later from a
// timer, so that the control half keeps answering meanwhile.
void reboot_system();
void clear_wav_cache_file(const str& file);
void clear_call_port(int port);
void delete_access_entry(int row_id);
// The host and port of an access entry's address: "[v6]:port", "v4:port",
// a bare address (IPv6 included) without a port.
void split_access_address(const str& address, str& host, int& port);
