// The codec registry holds the built-in codecs only: names from peers are
// looked up, never added, so no peer can make it grow.
#include "media/codec_registry.h"

#include "base/mutex.h"
#include "net/run_locks.h"
#include "sip/callport/port_records.h"

// Translates between codec names, small integer ids and RTP payload types. init_codecs must run
// first: it registers the built-in table, stores each id in its global variable and then binds the
// default payload map. Until then the globals are -1 and the lookups find nothing. Peers' names
// are resolved through the normalised name index, while preference items may also be payload
// numbers resolved through the default map. The payload_map functions at the end work on whichever
// map the caller passes.
codec_id codec_telephone_event = -1;
codec_id codec_pcmu = -1;
codec_id codec_pcma = -1;
codec_id codec_gsm = -1;
codec_id codec_g726_32 = -1;
codec_id codec_g722 = -1;
codec_id codec_g729 = -1;
codec_id codec_cn = -1;
codec_id codec_l16 = -1;
codec_id codec_l16l = -1;
codec_id codec_l16b = -1;
codec_id codec_aal2_g726_32 = -1;

payload_map default_payload_map;
codec_list default_codec_list;

namespace {

// Normalised name (lower case, name/rate) to id, ordered byte-wise; and id to
// the name as registered, which SDP offers and log lines print.
std::map<str, codec_id, str_less_fn> codec_name_index;
std::map<codec_id, str> codec_name_table;
codec_id next_codec_id = 1;

struct builtin_codec {
    const char* name;
    // A pointer, so that init_codecs can write the assigned id back into the global variable.
    codec_id* variable;
    int payload_type;  // in the default payload map; -1 for none
};

// In registration order, which fixes the ids 1 to 12.
const builtin_codec builtin_codecs[] = {
    {"telephone-event/8000", &codec_telephone_event, 101},
    {"PCMU/8000", &codec_pcmu, 0},
    {"PCMA/8000", &codec_pcma, 8},
    {"GSM/8000", &codec_gsm, 3},
    {"G726-32/8000", &codec_g726_32, 96},
    {"G722/8000", &codec_g722, 9},
    {"G729/8000", &codec_g729, 18},
    {"CN/8000", &codec_cn, 13},
    {"L16/8000", &codec_l16, -1},
    {"L16L/8000", &codec_l16l, -1},
    {"L16B/8000", &codec_l16b, -1},
    {"AAL2-G726-32/8000", &codec_aal2_g726_32, -1},
};

// The default map is bound in this order.
const int default_payload_order[] = {0, 8, 3, 96, 9, 101, 18, 13};

const str slash_set("/");
const str item_separators(" \t\r\n");

// Lower case, at most name and rate (runs of slashes count as one), and
// g729a as g729.
str normalise_rtpmap(const str& name) {
    str lower = str_lower(name);
    str codec = str_field_set(lower, 0, slash_set);
    str rate = str_field_set(lower, 1, slash_set);
    // "PCMU/8000/1" becomes "pcmu/8000", dropping the channels. A name without a rate stays bare,
    // as "pcmu", and so matches no registered key.
    str key = str_is_empty(rate) ? codec : codec + slash_set + rate;
    if (str_equals_cstr(key, "g729a/8000")) key = str("g729/8000");
    return key;
}

codec_id register_codec(const str& name) {
    str key = normalise_rtpmap(name);
    auto found = codec_name_index.find(key);
    // A known key returns its existing id without advancing next_codec_id, which is what lets
    // init_codecs run again without renumbering.
    if (found != codec_name_index.end()) return found->second;
    codec_id id = next_codec_id++;
    codec_name_index[key] = id;
    codec_name_table[id] = name;
    return id;
}

// Accepts digits after at most one leading blank or minus sign: "8", " 8" and "-8" are numbers,
// "g729" is not.
bool is_number_item(const str& item) {
    int n = str_length(item), i = 0;
    if (n > 0 && (str_char_at(item, 0) == ' ' || str_char_at(item, 0) == '-')) i = 1;
    // Nothing is left to read: the item is empty or just the blank or sign.
    if (i == n) return false;
    for (; i < n; i++) {
        unsigned char c = str_char_at(item, i);
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

void init_codecs() {
    for (const builtin_codec& c : builtin_codecs) *c.variable = register_codec(str(c.name));
    // Runs after the registration loop because it reads the ids stored there. Codecs with payload
    // type -1 match no entry of the order, so they get an id but no default payload type.
    for (int payload_type : default_payload_order)
        for (const builtin_codec& c : builtin_codecs)
            if (c.payload_type == payload_type) payload_map_set(default_payload_map, payload_type, *c.variable);
}

codec_id codec_id_from_rtpmap(const str& name) {
    // Uses find, since operator[] would insert the peer's name into the index.
    auto found = codec_name_index.find(normalise_rtpmap(name));
    return found == codec_name_index.end() ? -1 : found->second;
}

codec_id codec_id_from_name(const str& item) {
    if (is_number_item(item)) {
        int number = str_to_int(str_trim_left_char(item, ' '));
        // The control half writes G.726 and L16 as 2 and 10, numbers the
        // default payload map does not have.
        if (number == 2) return codec_g726_32;
        if (number == 10) return codec_l16;
        // 8 gives PCMA; a number the default map does not bind, such as 97 or -8, gives -1.
        return payload_map_get_codec(default_payload_map, number);
    }
    str name = str_lower(item);
    if (str_equals_cstr(name, "g729a")) name = str("g729");
    // Compares only the part of the key before the slash, so the item must be a bare name: "pcmu"
    // matches "pcmu/8000".
    for (const auto& entry : codec_name_index)
        if (str_equals(str_field(entry.first, 0, '/'), name)) return entry.second;
    struct alias {
        const char* name;
        const codec_id* codec;
    };
    const alias aliases[] = {{"ulaw", &codec_pcmu}, {"alaw", &codec_pcma}, {"g726", &codec_g726_32}};
    // Reached only when no registered name matched.
    for (const alias& a : aliases)
        if (str_equals_cstr(name, a.name)) return *a.codec;
    return -1;
}

int get_default_payload_type(codec_id codec) {
    return payload_map_get_pt(default_payload_map, codec);
}

codec_id get_default_codec(int payload_type) {
    return payload_map_get_codec(default_payload_map, payload_type);
}

str get_codec_name(codec_id codec) {
    auto found = codec_name_table.find(codec);
    return found == codec_name_table.end() ? str() : found->second;
}

bool is_known_codec(codec_id codec) {
    return codec_name_table.count(codec) != 0;
}

void read_codec_preference(const str& setting) {
    mutex_must_own(srv_run_mutex, "read_codec_preference", 1);
    clear_codec_list(default_codec_list);
    str text = setting;
    for (int i = 0;; i++) {
        str item = str_field_set(text, i, item_separators);
        if (str_is_empty(item)) break;
        codec_id codec = codec_id_from_name(item);
        // Unknown items are skipped without ending the list. Order and repeats are kept: "8 pcma"
        // enters PCMA twice.
        if (codec >= 0) default_codec_list.ids.push_back(codec);
    }
    default_codec_list.ids.push_back(codec_telephone_event);
}

void payload_map_set(payload_map& map, int payload_type, codec_id codec) {
    // Several payload types may share a codec: after binding 96 and then 97 to it, both resolve to
    // the codec, but the reverse lookup gives 97.
    map.forward[payload_type] = codec;
    map.reverse[codec] = payload_type;
}

codec_id payload_map_get_codec(const payload_map& map, int payload_type) {
    auto found = map.forward.find(payload_type);
    return found == map.forward.end() ? -1 : found->second;
}

int payload_map_get_pt(const payload_map& map, codec_id codec) {
    auto found = map.reverse.find(codec);
    return found == map.reverse.end() ? -1 : found->second;
}

int payload_map_add_dynamic(payload_map& map, codec_id codec) {
    int payload_type = 96;
    // The map is sorted by payload type, so its last entry is the highest: 101 gives 102. An empty
    // map, or one holding only types below 96, starts at 96.
    if (!map.forward.empty() && map.forward.rbegin()->first >= 96)
        payload_type = map.forward.rbegin()->first + 1;
    // With 127 bound the next would be 128, so the gaps are searched from 96 upwards; if 96 is
    // also taken and 97 is free, 97 is used.
    if (payload_type > 127) {
        payload_type = -1;
        for (int candidate = 96; candidate <= 127 && payload_type < 0; candidate++)
            if (!map.forward.count(candidate)) payload_type = candidate;
        // The map is left unchanged on this path.
        if (payload_type < 0) return -1;
    }
    payload_map_set(map, payload_type, codec);
    return payload_type;
}

void payload_map_clear(payload_map& map) {
    map.forward.clear();
    map.reverse.clear();
    clear_codec_list(map.list);
}

void clear_codec_list(codec_list& list) {
    list.ids.clear();
}

// Type-erased create or copy, destroy and clear; the pointers passed in must refer to a
// payload_map.
const media_object_ops payload_map_ops = {
    [](const void* source) -> void* {
        // A null source yields an empty map instead of a copy.
        if (source) return new payload_map(*static_cast<const payload_map*>(source));
        return new payload_map();
    },
    [](void* object) { delete static_cast<payload_map*>(object); },
    [](void* object) { payload_map_clear(*static_cast<payload_map*>(object)); },
};
