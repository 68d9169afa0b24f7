// The SIP transport's entry points for the SIP message code: sending, the
// settings, the user agent, and the stand-ins of the registrar and Lync
// records until those modules land.
#include "sip/sip_transport.h"

#include "link/srv_registry.h"
#include "sip/transaction/pending_packet.h"

std::map<str, lync_registration, str_less_fn> lync_users;
str (*sip_setting_reader)(int index) = nullptr;
digest_client_state* (*call_port_client_state)(int index) = nullptr;
str (*media_bind_address)(bool ipv6) = nullptr;
str (*user_agent_text)() = nullptr;
int (*call_port_media_port)(int index) = nullptr;

void (*packet_sender)(sip_message& m) = nullptr;

str sip_read_setting(int index) {
    return sip_setting_reader ? sip_setting_reader(index) : srv_read_registry(index);
}

str get_user_agent() {
    static const str fallback("Ralun-PBX/5.3.2a");
    return user_agent_text ? user_agent_text() : fallback;
}

namespace {

// A call port's message takes the port's media sockets, opened now when
// they are not, and their port in place of the local media placeholder.
void fill_local_media_port(sip_message& m) {
    if (m.call_port_index < 0 || m.call_port_index > 511 || !call_port_media_port) return;
    int port = call_port_media_port(m.call_port_index);
    for (sdp& body : m.sdps)
        for (sdp_media& media : body.media)
            if (str_equals_cstr(media.port, "{x-pre-lport}")) media.port = str_from_int(port);
}

}  // namespace

void send_packet(sip_message& m) {
    if (packet_sender) {
        packet_sender(m);
        return;
    }
    fill_local_media_port(m);
    send_pending_packet(m);
}
