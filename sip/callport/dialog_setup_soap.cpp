// StartDialog, SetDialogPolicy, SetCodecs, SetDialogCredentials,
// SetDialogCID, CSeqLoad, SetListener, Invite and DtlsOutput: children
// taken in document order by their local names, values unescaped; a
// repeated child overwrites the earlier one except the listener lists.
#include "sip/callport/dialog_setup_soap.h"

#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "base/xml.h"
#include "link/common/link_message.h"
#include "link/dialog_messages.h"
#include "link/server_dispatch.h"
#include "link/srv_registry.h"
#include "names/char_classes.h"
#include "names/media_names.h"
#include "net/ip_address.h"
#include "net/run_locks.h"
#include "net/udp.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_incoming.h"
#include "sip/callport/port_invite.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_routes.h"
#include "sip/callport/port_sdp.h"
#include "sip/callport/soap_children.h"
#include "sip/sip_message.h"
#include "sip/sip_message_parse.h"
#include "sip/sip_transport.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transport/sip_receive.h"
#include "sip/transport/sip_send.h"

namespace {

bool true_any_case(const str& text) {
    return str_equals_nocase_cstr(text, "true");
}

// A value that goes into one SIP header line: one with a line break would
// add headers of its own, so it is dropped.
str header_value(const char* name, const str& value) {
    if (!has_line_break(value)) return value;
    log_format(LOG_SIP, 3, "StartDialog: %s with a line break dropped", name);
    return str();
}

// Extra header text: lines of "name: value" with a token name, joined by
// CR LF; other lines are dropped.
str header_lines(const str& value) {
    if (!has_line_break(value)) return value;
    str out;
    for (const str& raw : split_to_list(value, '\n')) {
        str line = str_trim_right(raw, str("\r"));
        if (str_is_empty(line) || has_line_break(line)) continue;
        int colon = str_find(line, str(":"));
        str name = colon > 0 ? str_trim(str_left(line, colon), str(" \t")) : str();
        bool token = !str_is_empty(name);
        for (int i = 0; token && i < str_length(name); i++)
            token = is_token_char(str_char_at(name, i));
        if (!token) {
            log_format(LOG_SIP, 3, "StartDialog: user header line dropped");
            continue;
        }
        if (!str_is_empty(out)) str_append_cstr(out, "\r\n");
        str_append(out, line);
    }
    return out;
}

// A name-address of the control half reduced to display name and URI.
sip_address display_and_uri(const str& text) {
    sip_address given(text);
    sip_address out(sip_address_uri(given));
    str display = sip_address_display(given);
    if (!str_is_empty(display)) sip_address_set_display(out, display);
    return out;
}

int setting_seconds_at_least_10(const char* name) {
    int seconds = str_to_int(sip_read_setting(srv_setting_index(name)));
    return seconds < 10 ? 10 : seconds;
}

void run(void (*hook)(call_port&), call_port& port) {
    if (hook) hook(port);
}

// The port a message names by its child, -1 when none.
int port_of(const link_message& message, const char* name) {
    return lookup_index(last_child_text(message, name));
}

struct start_values {
    str call_id, uri, from, to, outbound_proxy, alert_info, trunk, registration, pcap, other_side,
        username, password, media_destination, diversion, picture, codec, dtmf_mode, ppi, pai, rpi,
        privacy, pcv, user_header;
    bool secure = false, accept_redirect = false, has_pcap = false, codec_lock = false,
         disa = false;
    int domain = 0, duration = 0;
};

start_values read_start(const link_message& message) {
    start_values v;
    for (int i = 0; i < message.child_count; i++) {
        auto is = [&](const char* name) { return link_child_is(message, i, name); };
        str value = link_child_text(message, i);
        if (is("CallID"))
            v.call_id = value;
        else if (is("URI"))
            v.uri = value;
        else if (is("From"))
            v.from = value;
        else if (is("To"))
            v.to = value;
        else if (is("OutboundProxy"))
            v.outbound_proxy = value;
        else if (is("AlertInfo"))
            v.alert_info = header_value("AlertInfo", value);
        else if (is("Trunk"))
            v.trunk = value;
        else if (is("Registration"))
            v.registration = value;
        else if (is("Secure"))
            v.secure = true_any_case(value);
        else if (is("AcceptRedirect"))
            v.accept_redirect = true_any_case(value);
        else if (is("Pcap")) {
            // The capture file stays inside the media folders.
            if (media_name_allowed(value)) {
                v.pcap = value;
                v.has_pcap = true;
            } else {
                log_format(LOG_SIP, 3, "StartDialog: capture file %s refused", value);
            }
        } else if (is("OtherSide"))
            v.other_side = value;
        else if (is("Username"))
            v.username = value;
        else if (is("Password"))
            v.password = value;
        else if (is("MediaDestination"))
            v.media_destination = value;
        else if (is("Diversion"))
            v.diversion = header_value("Diversion", value);
        else if (is("Picture"))
            v.picture = header_value("Picture", value);
        else if (is("Codec"))
            v.codec = value;
        else if (is("CodecLock"))
            v.codec_lock = true_any_case(value);
        else if (is("DtmfMode"))
            v.dtmf_mode = value;
        else if (is("PPI"))
            v.ppi = header_value("PPI", value);
        else if (is("PAI"))
            v.pai = header_value("PAI", value);
        else if (is("RPI"))
            v.rpi = header_value("RPI", value);
        else if (is("Privacy"))
            v.privacy = header_value("Privacy", value);
        else if (is("PCV"))
            v.pcv = header_value("PCV", value);
        else if (is("UserHdr"))
            v.user_header = header_lines(value);
        else if (is("Domain"))
            v.domain = str_to_int(value);
        else if (is("Disa"))
            v.disa = true_any_case(value);
        else if (is("Duration"))
            v.duration = str_to_int(value);
    }
    return v;
}

// "ip:" address ":" port [":" payload type]: the port only sends RTP there.
void start_media_only(call_port& port, const start_values& v) {
    str rest = str_from(v.media_destination, 3);
    adr_port destination;
    str port_part = get_port_part(rest);
    adr_port_init(destination, parse_ip_adr(get_host_part(rest)),
                  str_to_int(str_field(port_part, 0, ':')));
    int payload_type = str_to_int(str_field(port_part, 1, ':'));
    port.sdp_media_address = destination;
    if (call_port_hooks.refresh_rtp_destination) call_port_hooks.refresh_rtp_destination(port);
    port.send_codec = bind_default_payload(port, payload_type);
    clear_srtp_keys(port);
    port.multicast_media = 1;
    port.ipv4_media = 0;
    port.ipv6_media = 0;
    port.cname = v.to;
    str_append_char(port.cname, '\0');
    run(call_port_hooks.start_sending, port);
    if (call_port_hooks.set_rtp_timeout)
        call_port_hooks.set_rtp_timeout(port, setting_seconds_at_least_10("timeout_conference"));
}

void start_sip_leg(call_port& port, const start_values& v, const str& tag) {
    std::vector<sip_address> route;
    parse_address_list(route, v.uri);
    if (route.empty()) return;
    port.from = display_and_uri(v.from);
    sip_address_set_tag(port.from, tag);
    port.to = display_and_uri(v.to);
    port.ppi = v.ppi;
    port.pai = v.pai;
    port.rpi = v.rpi;
    port.privacy = v.privacy;
    port.pcv = v.pcv;
    port.user_header = v.user_header;
    set_initial_route(port, route, v.outbound_proxy, v.registration);
    set_state_code(port, 100, str("Trying"));
    run(call_port_hooks.start_sending, port);
}

}  // namespace

void soap_start_dialog_set(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_start_dialog_set", 1);
    start_values v = read_start(message);
    str tag = random_token(10);
    int number = allocate_call_port(v.call_id, tag);
    if (!is_port_number(number)) {
        str line = str_format("Cannot allocate Call-ID %s", v.call_id);
        if (log_enabled(LOG_GENERAL, 5)) log_add_message(LOG_GENERAL, 5, 0, line, str_empty);
        if (v.domain > 0 && log_enabled_domain(LOG_GENERAL, 5, v.domain))
            log_add_message(LOG_GENERAL, 5, v.domain, line, str_empty);
        return;
    }
    srv_post_update_cid(v.call_id, str(number, 0));
    call_port& port = get_call_port(number);
    setup_call_port(port, v.call_id);
    set_max_call_duration(port, v.duration);
    port.log_domain = unsigned(v.domain < 0 ? 0 : v.domain);
    port.dialog_active = 1;
    if (call_port_hooks.set_play_file) call_port_hooks.set_play_file(port, str(), false);
    port.recorders.clear();
    if (call_port_hooks.set_port_group) call_port_hooks.set_port_group(port, 0);
    port.play_loop = 0;
    port.play_alert = 0;
    set_trunk(port, v.trunk);
    set_secure_rtp(port, v.secure);
    if (!str_is_empty(v.alert_info)) port.alert_info = v.alert_info;
    port.diversion = v.diversion;
    port.picture = v.picture;
    set_codec_preference(port, v.codec, v.codec_lock, v.dtmf_mode);
    if (!str_is_empty(v.other_side)) {
        int other = str_to_int(v.other_side);
        if (is_port_number(other)) {
            port.other_port = other;
            call_port& other_port = get_call_port(other);
            if (!str_is_empty(v.trunk) && !str_is_empty(other_port.trunk_name) && !v.disa)
                port.in_reply_to = other_port.call_id;
        }
    }
    port.username = v.username;
    port.password = v.password;
    port.accept_redirect = v.accept_redirect;
    if (v.has_pcap) set_capture_file(port, v.pcap);
    if (!str_is_empty(v.media_destination)) {
        if (str_equals_cstr(str_field(v.media_destination, 0, ':'), "ip"))
            start_media_only(port, v);
        return;
    }
    start_sip_leg(port, v, tag);
}

void soap_dialog_policy_set(const link_message& message) {
    int number = port_of(message, "CallID");
    if (number < 0) return;
    call_port& port = get_call_port(number);
    str trusted, realm, username, password;
    bool challenge_cancel = false, challenge_bye = false, challenge_other = false, trunk = false;
    bool refused = false;
    int domain = 0, duration = 0;
    for (int i = 0; i < message.child_count; i++) {
        auto is = [&](const char* name) { return link_child_is(message, i, name); };
        str value = link_child_text(message, i);
        if (is("Trusted"))
            trusted = value;
        else if (is("Realm"))
            realm = value;
        else if (is("Username"))
            username = value;
        else if (is("Password"))
            password = value;
        else if (is("ChallengeCancel"))
            challenge_cancel = true_any_case(value);
        else if (is("ChallengeBye"))
            challenge_bye = true_any_case(value);
        else if (is("ChallengeOther"))
            challenge_other = true_any_case(value);
        else if (is("Trunk"))
            trunk = true_any_case(value);
        else if (is("Domain"))
            domain = str_to_int(value);
        else if (is("Duration"))
            duration = str_to_int(value);
        else if (is("Found"))
            refused = !str_equals_cstr(value, "true");
    }
    // Without a policy the call is not admitted; a port that is not waiting
    // for one keeps what it has.
    if (refused) {
        if (!is_port_free(port) && port.incoming && !port.policy_set) refuse_dialog(port);
        return;
    }
    port.trusted = trusted;
    port.realm = realm;
    port.username = username;
    port.password = password;
    port.challenge_cancel = challenge_cancel;
    port.challenge_bye = challenge_bye;
    port.challenge_other = challenge_other;
    port.policy_set = 1;
    if (!trunk) set_trunk(port, str());
    port.log_domain = unsigned(domain < 0 ? 0 : domain);
    set_max_call_duration(port, duration);
    replay_policy_queue(port);
}

void soap_set_codecs(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_codecs", 1);
    int number = port_of(message, "CallID");
    if (number < 0) return;
    set_codec_preference(get_call_port(number), last_child_text(message, "Codec"),
                         true_any_case(last_child_text(message, "CodecLock")),
                         last_child_text(message, "DtmfMode"));
}

void soap_set_dialog_credentials(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_dialog_credentials", 1);
    int number = port_of(message, "CallID");
    if (number < 0) return;
    call_port& port = get_call_port(number);
    port.username = last_child_text(message, "Username");
    port.password = last_child_text(message, "Password");
}

void soap_dialog_cid_set(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_dialog_cid_set", 1);
    int number = port_of(message, "CallID");
    if (number < 0) return;
    send_cid(get_call_port(number), last_child_text(message, "CallerId"));
}

void soap_cseq_load(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_cseq_load", 1);
    cseq_load(last_child_text(message, "CallId"), last_child_text(message, "Tag"),
              str_to_unsigned(last_child_text(message, "Number")));
}

void soap_set_listener(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_listener", 1);
    int number = port_of(message, "CallID");
    if (number < 0) return;
    call_port& port = get_call_port(number);
    for (int i = 0; i < message.child_count; i++)
        if (link_child_is(message, i, "Add") && call_port_hooks.add_listener_port)
            call_port_hooks.add_listener_port(port, str_to_int(link_child_text(message, i)));
    for (int i = 0; i < message.child_count; i++)
        if (link_child_is(message, i, "Sub") && call_port_hooks.remove_listener_port)
            call_port_hooks.remove_listener_port(port, str_to_int(link_child_text(message, i)));
}

void soap_wrtc_invite_received(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_wrtc_invite_received", 1);
    // Written escaped like every other value of the link.
    str text = xml_unescape(link_content(message));
    sip_message m;
    transport_code tls;
    transport_set(tls, 3);
    sip_message_parse_received(m, text, tls);
    adr_port source;
    if (!m.contact.empty()) {
        ::uri& u = sip_address_uri(m.contact.front());
        str host = str_lower(uri_host(u));
        str port = uri_port(u);
        // A browser behind a websocket may name a made-up host: no address.
        if (is_ip_address_text(host))
            adr_port_init(source, parse_ip_adr(host),
                          str_is_number(port) && str_length(port) <= 5 && str_to_int(port) <= 65535
                              ? str_to_int(port)
                              : 0);
    }
    handle_sip_packet(wrtc_connection(), text, source, str("tls"), true);
}

void soap_wrtc_dtls_output(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_wrtc_dtls_output", 1);
    int number = port_of(message, "Call-Id");
    if (number < 0) return;
    str type = last_child_text(message, "Message-Type");
    str record = last_child_text(message, "Message");
    call_port& port = get_call_port(number);
    if (str_equals_cstr(type, "send")) {
        // Only to the address the browser's ICE check proved, over the
        // socket of its family.
        const adr_port& to = port.ice_confirmed_address;
        if (str_is_empty(record) || adr_port_is_empty(to)) return;
        UDP& socket = str_length(to.ip) == 16 ? port.rtp_socket6 : port.rtp_socket;
        if (!udp_is_open(socket) || !set_destination(socket, to)) return;
        send_udp(socket, record);
    } else if (str_equals_cstr(type, "keys")) {
        if (call_port_hooks.apply_dtls_keys)
            call_port_hooks.apply_dtls_keys(port, record, last_child_text(message, "Profile"),
                                            last_child_text(message, "Mki"),
                                            last_child_text(message, "Connection-End"));
    }
}
