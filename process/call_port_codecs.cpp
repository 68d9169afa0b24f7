// The call ports reach the codecs through hooks, the two being peers: the
// codec names, the preference list, the payload maps and the coder states a
// port holds by handle.
#include "process/call_port_codecs.h"

#include <vector>

#include "media/codec_registry.h"
#include "media/payload_conversion.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/sip_threads.h"

namespace {

void default_preference(std::vector<int>& out) {
    out = default_codec_list.ids;
}

int payload_type_of(payload_map& map, int codec) {
    return payload_map_get_pt(map, codec);
}

int codec_of_payload_type(payload_map& map, int payload_type) {
    return payload_map_get_codec(map, payload_type);
}

void append_codec_order(payload_map& map, int codec) {
    map.list.ids.push_back(codec);
}

void* make_codec_state(const void*) {
    // A copy of a coder state is a fresh one.
    return new codec_state();
}
void drop_codec_state(void* object) {
    delete static_cast<codec_state*>(object);
}
void reset_state(void* object) {
    reset_codec_state(*static_cast<codec_state*>(object));
}

void* make_payload_map(const void* source) {
    if (source) return new payload_map(*static_cast<const payload_map*>(source));
    return new payload_map();
}
void drop_payload_map(void* object) {
    delete static_cast<payload_map*>(object);
}
void reset_payload_map(void* object) {
    payload_map_clear(*static_cast<payload_map*>(object));
}

}  // namespace

void connect_call_ports() {
    call_ports_builder = build_call_ports;
    call_port_hooks.codec_name = get_codec_name;
    call_port_hooks.codec_by_name = codec_id_from_rtpmap;
    call_port_hooks.default_codec_preference = default_preference;
    call_port_hooks.payload_type_of = payload_type_of;
    call_port_hooks.codec_of_payload_type = codec_of_payload_type;
    call_port_hooks.bind_payload_type = payload_map_set;
    call_port_hooks.append_codec_order = append_codec_order;
    call_port_hooks.codec_by_item = codec_id_from_name;
    call_port_hooks.default_codec_of = get_default_codec;
    call_port_hooks.default_payload_type = get_default_payload_type;
    media_object<codec_state>::ops = {make_codec_state, drop_codec_state, reset_state};
    media_object<payload_map>::ops = {make_payload_map, drop_payload_map, reset_payload_map};
}
