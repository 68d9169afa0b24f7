// Session descriptions of SIP bodies: the fields the system reads, every
// other media line kept whole so it passes through unchanged.
#pragma once

#include <vector>

#include "base/str.h"

struct sdp_media {
    str media_type;
    str port;
    str profile;
    std::vector<str> formats;
    std::vector<str> lines;
    str direction;  // "a=sendrecv" and the like, or empty
};

struct sdp {
    sdp();  // a new description with a random session id
    explicit sdp(const str& text);

    str origin_user;
    str session_id;
    str session_version;
    str origin_address;
    str timing;
    str session_name;
    str bandwidth;
    str connection_address;
    std::vector<str> attributes;
    std::vector<sdp_media> media;
};

void sdp_clear(sdp& s);
void sdp_parse(sdp& s, const str& text);
// Without the secure flag no crypto line is written and an SRTP profile
// falls back to "RTP/AVP".
str sdp_print(const sdp& s, bool secure);
bool sdp_equals(const sdp& a, const sdp& b);
inline bool sdp_differs(const sdp& a, const sdp& b) {
    return !sdp_equals(a, b);
}
str sdp_get_audio_direction(const sdp& s);
void sdp_set_audio_direction(sdp& s, const str& direction);
bool sdp_has_no_formats(const sdp& s);
str sdp_get_media_attribute(const sdp_media& m, const char* name);
str sdp_get_session_attribute(const sdp& s, const char* name);
std::vector<str> sdp_media_get_attributes(const sdp_media& m, const char* name);
str sdp_media_get_rtpmap(const sdp_media& m, int payload_type);
void sdp_media_remove_rtpmap(sdp_media& m, int payload_type);
str sdp_media_get_ptime(const sdp_media& m);
str sdp_media_port(const sdp& s, const char* media_type);
// The origin line has its six fields, every media line its media, port
// and profile; ports are numbers up to 65535 (with an optional "/count"),
// and for RTP profiles the formats and rtpmap payload types numbers from 0
// to 127 (RFC 4566, RFC 3551).
bool sdp_well_formed(const sdp& s);
// The address of a media section: its own c= line's, else the session's.
str sdp_media_connection_address(const sdp& s, const sdp_media& m);
