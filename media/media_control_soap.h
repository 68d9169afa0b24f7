// The control half's messages that steer the media of calls already set up:
// media files deleted, fax-tone detection, call and conference muting,
// recording (to a file or to a SIP recorder), play lists and their speed,
// music on hold, the RTP links between ports, calls connected, conference
// announcements and the switch to fax reception. Each handler reads its
// element from the record and runs under srv_run_mutex. Numbers are read
// strictly and file names must stay inside the media folders: a message
// that breaks either is logged and dropped whole. A message naming a port
// that is not in use changes nothing and is logged.
#pragma once

#include "base/str.h"

struct link_message;

void soap_delete_file(const link_message& message);
void soap_fax_detection(const link_message& message);
void soap_call_mute(const link_message& message);
void soap_conf_mute(const link_message& message);
void soap_change_record_filename(const link_message& message);
void soap_set_recording(const link_message& message);
void soap_set_mute_recording(const link_message& message);
void soap_set_playfile(const link_message& message);
void soap_set_playback_speed(const link_message& message);
void soap_set_mohfile(const link_message& message);
void soap_change_rtp_dest(const link_message& message);
void soap_clear_rtp_dest(const link_message& message);
void soap_connect_calls(const link_message& message);
void soap_play_conference_annoucement(const link_message& message);
void ssoap_start_t38(const link_message& message);
