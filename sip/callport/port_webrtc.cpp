// Browser legs: the marks of a browser's SIP text and the hand-over of a
// port's messages to the control half.
#include "sip/callport/port_webrtc.h"

#include <vector>

#include "base/log.h"
#include "sip/callport/call_port.h"
#include "names/char_classes.h"
#include "sip/registrar/registrar_dialog.h"
#include "names/sip_address.h"
#include "sip/sip_message.h"
#include "sip/transport/sip_send.h"
#include "sip/transport/sip_sockets.h"
#include "names/uri.h"

namespace {

// Whether the Via has the parameter, with or without a value.
bool via_has_param(const str& via, const char* name) {
    std::vector<str> params;
    append_list_items(params, str_rest(via, 1, ';'), ';', true);
    for (const str& item : params)
        if (str_equals_nocase_cstr(trim_blanks(str_field(item, 0, '=')), name)) return true;
    return false;
}

// RFC 8839 ice-char (ALPHA / DIGIT / "+" / "/"), at most 256 of them.
bool is_ice_text(const str& text) {
    int n = str_length(text);
    if (n == 0 || n > 256) return false;
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)str_char_at(text, i);
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && c != '+' && c != '/') return false;
    }
    return true;
}

void take_ice_value(call_port& port, sip_message& m, const char* header, str& field) {
    str value = trim_blanks(sip_message_get_header(m, header));
    if (str_is_empty(value)) return;
    if (!is_ice_text(value)) {
        port_log(port, LOG_SIP, 4, str_format("%s of %s is no ICE text, ignored", header, m.call_id));
        return;
    }
    field = value;
}

}  // namespace

bool is_webrtc_message(sip_message& m) {
    if (is_wrtc_connection(m.connection)) return true;
    if (!m.via.empty() && via_has_param(m.via.front(), "WRTC")) return true;
    return str_equals_nocase_cstr(trim_blanks(sip_message_get_header(m, "Call-Type")), "WRTC");
}

void note_webrtc_message(call_port& port, sip_message& m) {
    if (!is_webrtc_message(m)) return;
    port.webrtc = 1;
    take_ice_value(port, m, "Local-Ice-Ufrag", port.ice_local_ufrag);
    take_ice_value(port, m, "Local-Ice-Pwd", port.ice_local_pwd);
}

bool is_webrtc_registration(registrar_dialog& registration) {
    if (is_wrtc_connection(registration.connection)) return true;
    if (str_is_empty(registration.contact)) return false;
    sip_address contact(registration.contact);
    return str_equals_nocase_cstr(uri_get_param(sip_address_uri(contact), "wrtc"), "true");
}

void reach_over_webrtc(call_port& port) {
    port.socket_key = wrtc_connection();
    port.webrtc = 1;
    port.local_contact = sip_get_contact(port.socket_key);
}
