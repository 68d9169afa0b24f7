// The SIP transport's entry points for the SIP message code: sending, the
// settings, the user agent, and the stand-ins of the registrar and Lync
// records until those modules land.
#include "sip/sip_transport.h"

#include "base/format.h"
#include "base/keywords.h"
#include "base/product.h"
#include "link/srv_registry.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_incoming.h"
#include "sip/transaction/pending_packet.h"

std::map<str, lync_registration, str_less_fn> lync_users;
str (*sip_setting_reader)(int index) = nullptr;

void (*packet_sender)(sip_message& m) = nullptr;

str sip_read_setting(int index) {
    return sip_setting_reader ? sip_setting_reader(index) : srv_read_registry(index);
}

str get_user_agent() {
    // Built again only when app_ua changed: every RTCP report names it, and
    // building the text allocates. Each thread keeps its own.
    static const int index = srv_setting_index("app_ua");
    thread_local str last_name;
    thread_local str last_text;
    str name = sip_read_setting(index);
    if (!str_is_empty(last_text) && str_equals(name, last_name)) return last_text;
    last_name = name;
    if (str_is_empty(name) || has_line_break(name))
        last_text = str(KORVANE_AGENT);
    else
        last_text = str_format("%s/%S", name, KORVANE_VERSION);
    return last_text;
}

namespace {

// A call port's message takes the port's media sockets, opened now when
// they are not, and their port in place of the local media placeholder.
void fill_local_media_port(sip_message& m) {
    if (m.call_port_index < 0 || m.call_port_index > 511) return;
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

void add_agent_header(sip_message& m) {
    sip_message_add_header(m, m.request ? kw_user_agent : str("Server"), get_user_agent());
}
