// The control half's media messages to the server half: listeners, RTP
// destinations, play lists, recordings, music on hold, fax, conference
// muting and file deletion; with the expansion of prompt lists. The names
// they carry are checked by names/media_names.h. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

// The prompt list with "$a/" replaced by the call's audio language folder
// ("audio_" + language + "/"), "$t/" by the tone language folder of the
// call's domain and "$m/" by "audio_moh/", each at the start of a
// blank-separated item; other items are kept. Call 0: no call.
str expand_audio_files(int32_t call, const str& prompt_list);

// The music-on-hold source as the server half knows it: "rtp:..." as it is,
// "file:" + a name without "/" from the music folder, "file:" + a path as
// the path, the bare "moh.wav" from the music folder; anything else is
// passed on and logged (the port stays silent).
str map_moh_source(int32_t call, const str& source);

// SetListener: the port hears port Add and stops hearing port Sub (each
// left out when empty).
void ctrl_post_set_listener(const str& call_id, const str& add, const str& sub);
// ChangeRTPDest: a's media goes to b.  ClearRTPDest: back to its own.
void ctrl_post_change_rtp_dest(const str& a, const str& b);
void ctrl_post_clear_rtp_dest(const str& call_id);
// ConnectCalls: the two ports' media joined.
void ctrl_post_connect_calls(const str& a, const str& b);
// SetPlayfile for one port: the list expanded for the leg's call; speed
// left out when empty; each end of the list is reported.
void ctrl_post_set_playfile(const str& call_id, const str& prompt_list, bool cache, bool loop,
                            const str& speed);
// SetPlayfile for several ports at once (the list expanded for the call of
// the first); logs "Play %s, caching %s" (APP, 8).
void ctrl_post_set_playfile_list(const std::vector<str>& call_ids, const str& prompt_list,
                                 bool cache, bool loop, bool alert);
void ctrl_post_set_playback_speed(const str& call_id, int speed);
// SetRecording: false (nothing posted) for a record file outside the media
// folders.
bool ctrl_post_set_recording(const str& call_id, const str& id, const str& record_file,
                             bool compress, bool append, const str& play_file);
void ctrl_post_set_mute_recording(const str& call_id, bool mute);
// ChangeRecordFilename: false for a file outside the media folders.
bool ctrl_post_change_record_filename(const str& call_id, const str& id, const str& file);
// SetMohFile: the source mapped (map_moh_source); an empty one stops the
// music. Destination and delta set the fade.
void ctrl_post_set_moh_file(const str& call_id, const str& source, int destination, int delta);
void ctrl_post_fax_detection(const str& call_id, bool on);
// StartT38: false for a record file outside the media folders.
bool ctrl_post_start_t38(const str& call_id, const str& record_file);
void ctrl_post_call_mute(const str& call_id, bool mute);
void ctrl_post_conf_mute(const str& conference, bool mute);
// PlayConferenceAnnoucement: the list expanded in the language of the call
// of call_id, played to the conference's group.
void ctrl_post_play_conference_annoucement(const str& call_id, const str& conference,
                                           const str& prompt_list);
// DeleteFile: false (nothing posted) for an empty name or one outside the
// media folders.
bool ctrl_post_delete_file(const str& name, bool cache);
