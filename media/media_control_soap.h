// The control half's messages that steer the media of calls already set up:
// media files deleted, fax-tone detection, call and conference muting,
// recording (to a file or to a SIP recorder), play lists and their speed,
// music on hold, the RTP links between ports, calls connected, conference
// announcements and the switch to fax reception. Each handler takes the raw
// content of its element and runs under srv_run_mutex. Numbers are read
// strictly and file names must stay inside the media folders: a message
// that breaks either is logged and dropped whole. A message naming a port
// that is not in use changes nothing and is logged.
#pragma once

#include "base/str.h"

void soap_delete_file(const str& content);
void soap_fax_detection(const str& content);
void soap_call_mute(const str& content);
void soap_conf_mute(const str& content);
void soap_change_record_filename(const str& content);
void soap_set_recording(const str& content);
void soap_set_mute_recording(const str& content);
void soap_set_playfile(const str& content);
void soap_set_playback_speed(const str& content);
void soap_set_mohfile(const str& content);
void soap_change_rtp_dest(const str& content);
void soap_clear_rtp_dest(const str& content);
void soap_connect_calls(const str& content);
void soap_play_conference_annoucement(const str& content);
void ssoap_start_t38(const str& content);
