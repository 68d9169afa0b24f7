// What the call ports need of the codec side and of the RTP engine: filled
// at start-up by the modules that own them. An unset hook does nothing (or
// gives the result named), so the ports' table, life cycle and shared
// operations run without media.
#pragma once

#include <vector>

#include "base/str.h"

struct call_port;
struct jitter_buffer;
struct payload_map;

struct call_port_hook_table {
    // The codec side.
    str (*codec_name)(int codec);             // the rtpmap name ("PCMU/8000"); "" unknown
    int (*codec_by_name)(const str& rtpmap);  // -1 unknown
    // The system's codec preference list (empty).
    void (*default_codec_preference)(std::vector<int>& out);
    // The payload type the map binds to the codec (-1: none).
    int (*payload_type_of)(payload_map& map, int codec);

    // The dialog and the RTP engine.
    void (*build_local_contact)(call_port& port);
    void (*apply_local_srtp_key)(call_port& port);
    // Arms the RTP time-out with that many seconds.
    void (*set_rtp_timeout)(call_port& port, int seconds);
    // The maximum call duration ran out (the duration timer's callback).
    void (*duration_expired)(int number);
    void (*reset_capture)(call_port& port);
    void (*stop_capture)(call_port& port);
    void (*set_port_group)(call_port& port, unsigned group);
    void (*close_player)(call_port& port);
    void (*close_moh)(call_port& port);
    // Each recording gets its final append and, when renamed, its rename.
    void (*close_recordings)(call_port& port);
    void (*reset_rtcp)(call_port& port);
    void (*determine_pt_mode)(call_port& port);
    // Ends the port's call: CANCEL or BYE, then the forced clean-up.
    void (*forced_cleanup)(call_port& port, const str& cause);
    void (*send_info_dtmf)(call_port& port, int event);
    void (*send_info_aoc)(call_port& port, const str& body);
    void (*send_info_text)(call_port& port, const str& body);
    // Puts a 10-ms frame of the codec into the buffer in timestamp order.
    void (*jitter_buffer_insert)(call_port& port, jitter_buffer& buffer, const str& frame,
                                 int codec, unsigned timestamp);
};
extern call_port_hook_table call_port_hooks;
