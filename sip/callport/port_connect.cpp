// The call ports' neighbour table, the entries of the modules that live
// beside the dialog code: life cycle, shared operations, offer and answer,
// and the messages to the control half. The dialog's own senders fill
// theirs in their own connect functions.
#include "sip/callport/port_connect.h"

#include "link/dialog_messages.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_neighbours.h"
#include "sip/callport/port_sdp.h"
#include "sip/callport/port_shared.h"
#include "sip/trunk/trunk_identify.h"

namespace {

dialog_request_values values_of(const dialog_request_fields& f) {
    dialog_request_values v;
    v.sip_id = f.sip_id;
    v.from = f.from;
    v.to = f.to;
    v.uri = f.uri;
    v.transport = f.transport;
    v.trunk = f.trunk;
    v.replaces = f.replaces;
    v.identity = f.identity;
    v.id = f.id;
    v.codec = f.codec;
    v.privacy = f.privacy;
    v.alert_info = f.alert_info;
    v.pai = f.pai;
    v.rpi = f.rpi;
    v.from_tag = f.from_tag;
    v.to_tag = f.to_tag;
    return v;
}

void post_get_dialog_policy(int port, const dialog_request_fields& f) {
    srv_post_get_dialog_policy(port, values_of(f));
}

void post_get_dialog_state(int port, const dialog_request_fields& f) {
    srv_post_get_dialog_state(port, values_of(f));
}

bool take_remote_sdp(call_port& port, sdp& description, bool over_tls) {
    return process_remote_sdp(port, description, over_tls);
}

// A call of ours that is not incoming serves the Call-ID: an INVITE under it
// is the system calling itself.
bool outgoing_call_id(const str& call_id) {
    for (int n = 0; n < call_port_count; n++) {
        const call_port& port = get_call_port(n);
        if (!is_port_free(port) && !port.incoming && str_equals(port.call_id, call_id)) return true;
    }
    return false;
}

}  // namespace

void connect_port_neighbours() {
    port_neighbour_table& t = port_neighbours;
    t.setup_call_port = setup_call_port;
    t.erase_call_port = erase_call_port;
    t.set_max_call_duration = set_max_call_duration;
    t.set_secure_rtp = set_secure_rtp;

    t.report_dtmf_digit = report_dtmf_digit;
    t.relay_info_dtmf = relay_info_dtmf;
    t.relay_info_aoc = relay_info_aoc;
    t.relay_info_text = relay_info_text;

    t.post_get_dialog_policy = post_get_dialog_policy;
    t.post_get_dialog_state = post_get_dialog_state;
    t.post_dialog_hangup = srv_post_dialog_hangup;
    t.post_dialog_hold = srv_post_dialog_hold;
    t.post_dialog_refer = srv_post_dialog_refer;
    t.post_dialog_rec = srv_post_dialog_rec;
    t.post_cmc = srv_post_cmc;
    t.post_update_cid = srv_post_update_cid;

    t.process_remote_sdp = take_remote_sdp;
    t.build_codec_list = build_codec_list;
    t.build_local_media = build_local_media;
    t.update_codecs = update_codecs;
    t.update_media = update_media;
    t.refresh_crypto_attribute = refresh_crypto_attribute;
    t.choose_answer_codec = choose_answer_codec;
    t.set_codec_preference = set_codec_preference;
    t.bind_default_payload = bind_default_payload;

    outgoing_call_id_in_use = outgoing_call_id;
}
