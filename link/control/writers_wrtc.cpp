// Writers of the browser legs' messages.
#include "link/control/writers_wrtc.h"

#include "base/escape.h"
#include "base/format.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_post.h"

void ctrl_post_invite(const str& sip_text) {
    // The text itself is the content, escaped, with no child around it.
    str body("<sns:Invite>");
    str_append(body, xml_escape(sip_text));
    str_append_cstr(body, "</sns:Invite>");
    ctrl_post_soap(body);
}

void ctrl_post_dtls_output(const str& call_id, const str& type, const str& message,
                           const str& profile, const str& mki, const str& connection_end) {
    str c;
    append_child(c, "Call-Id", call_id);
    append_child(c, "Message-Type", type);
    append_child(c, "Message", message);
    if (str_equals_cstr(type, "keys")) {
        append_child(c, "Profile", profile);
        append_child(c, "Mki", mki);
        append_child(c, "Connection-End", connection_end);
    }
    ctrl_post_soap(message_element("DtlsOutput", c));
}

str format_dtls_mki(const str& raw) {
    if (str_is_empty(raw)) return str_empty;
    // The server half keeps a 32-bit value; longer MKIs keep their low bytes.
    uint32_t value = 0;
    for (int i = 0; i < str_length(raw); i++)
        value = value << 8 | str_char_at(raw, i);
    return str_format("%u:%u", int(value), str_length(raw));
}
