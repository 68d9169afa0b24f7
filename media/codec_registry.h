// Codec numbering: the registry of codec names, RTP payload maps and the
// system's codec preference list. Runs on the server half's threads.
#pragma once

#include <map>
#include <vector>

#include "base/str.h"

struct media_object_ops;

// 0 is 16-bit linear at 8000 samples a second in host byte order (never
// registered); 1 and up are registered codecs; -1 is no codec.
typedef int codec_id;

const codec_id codec_linear = 0;

// Set by init_codecs to the ids the built-in names were registered under.
extern codec_id codec_telephone_event;
extern codec_id codec_pcmu;
extern codec_id codec_pcma;
extern codec_id codec_gsm;
extern codec_id codec_g726_32;       // RFC 3551 order: first sample in the low four bits
extern codec_id codec_g722;
extern codec_id codec_g729;
extern codec_id codec_cn;
extern codec_id codec_l16;
extern codec_id codec_l16l;
extern codec_id codec_l16b;
extern codec_id codec_aal2_g726_32;  // first sample in the high four bits

// An ordered list of codec ids.
struct codec_list {
    std::vector<codec_id> ids;
};

// RTP payload type to codec and back, plus a list in an order the map's
// user chooses. The two maps agree only through payload_map_set.
struct payload_map {
    std::map<int, codec_id> forward;
    std::map<codec_id, int> reverse;
    codec_list list;
};

extern payload_map default_payload_map;
extern codec_list default_codec_list;

// Registers the built-in codecs and fills default_payload_map; once at
// start-up, before the server threads run. Calling it again changes nothing.
void init_codecs();

// A peer's rtpmap name (name/rate or name/rate/channels, any case) resolved
// against the registered codecs; -1 for a name the system does not know.
// Peers never add names, so the registry stays bounded.
codec_id codec_id_from_rtpmap(const str& name);
// One item of a preference list: a payload number or a codec name; -1 when
// it names no codec. The numbers 2 and 10 are the control half's numbers for
// G726-32 and L16.
codec_id codec_id_from_name(const str& item);
int get_default_payload_type(codec_id codec);
codec_id get_default_codec(int payload_type);
// The name as registered ("PCMU/8000"); "" for an id that is not registered.
str get_codec_name(codec_id codec);
// Whether the id names a registered codec.
bool is_known_codec(codec_id codec);

// Rebuilds default_codec_list from the text of the setting codec_preference
// (payload numbers and names separated by blanks); telephone-event is
// always last. Caller holds srv_run_mutex.
void read_codec_preference(const str& setting);

void payload_map_set(payload_map& map, int payload_type, codec_id codec);
codec_id payload_map_get_codec(const payload_map& map, int payload_type);
int payload_map_get_pt(const payload_map& map, codec_id codec);
// Binds the codec to an unused dynamic payload type (96 to 127) and returns
// it: the highest bound type plus one, else the lowest free one; -1 when all
// 32 are taken.
int payload_map_add_dynamic(payload_map& map, codec_id codec);
void payload_map_clear(payload_map& map);
// The payload map a call port holds: a copy keeps the bindings.
extern const media_object_ops payload_map_ops;
void clear_codec_list(codec_list& list);
