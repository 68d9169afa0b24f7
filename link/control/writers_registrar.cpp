// Writers of the registrar and messaging messages. Values that the server
// half copies into SIP header lines go through append_header, so no line
// break reaches them.
#include "link/control/writers_registrar.h"

#include "base/escape.h"
#include "base/log.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_post.h"

void ctrl_post_set_register_policy(bool found, int domain, const str& call_id, const str& trusted,
                                   const str& realm, const str& username, const str& password) {
    str children;
    append_child(children, "CallID", call_id);
    append_flag(children, "Found", found);
    if (found) {
        append_child(children, "Trusted", trusted);
        append_header(children, "Realm", realm);
        append_header(children, "Username", username);
        append_child(children, "Password", password);
    }
    // Without the account, a served domain is still named: its requester
    // is challenged like any account's, an unserved one refused.
    if (found || domain != 0) append_number(children, "Domain", domain);
    ctrl_post_soap(message_element("SetRegisterPolicy", children));
}

void ctrl_post_register_response(const str& call_id, unsigned cseq, int code, const str& reason,
                                 int expires) {
    str children;
    append_child(children, "CallID", call_id);
    append_unsigned(children, "CSeq", cseq);
    append_number(children, "Code", code);
    append_header(children, "Explanation", reason);
    append_number(children, "Expires", expires);
    ctrl_post_soap(message_element("RegisterResponse", children));
}

void ctrl_post_send_notify(const str& call_id, const str& event, const str& type,
                           const str& body) {
    str children;
    append_child(children, "CallID", call_id);
    append_header(children, "Event", event);
    append_header(children, "Type", type);
    append_child(children, "Body", body);
    ctrl_post_soap(message_element("SendNotify", children));
}

void ctrl_post_send_message(const std::vector<str>& ids, const str& method, const str& from,
                            const str& to, const str& call_id, const str& type, const str& body,
                            const std::vector<std::pair<str, str>>& headers) {
    str children;
    for (const str& id : ids)
        append_child(children, "ID", id);
    append_header(children, "CallID", call_id);
    append_header(children, "From", from);
    append_header(children, "To", to);
    append_header(children, "Method", method);
    append_header(children, "Type", type);
    append_child(children, "Body", body);
    for (const auto& [name, value] : headers) {
        str_append_cstr(children, "<OtherHeader name=");
        str_append(children, xml_quote(sip_header_text("OtherHeader", name)));
        str_append_char(children, '>');
        str_append(children, xml_escape(sip_header_text("OtherHeader", value)));
        str_append_cstr(children, "</OtherHeader>");
    }
    ctrl_post_soap(message_element("SendMessage", children));
}

void ctrl_post_set_password(const str& call_id, const str& password) {
    str children;
    append_child(children, "ID", call_id);
    append_child(children, "Password", password);
    ctrl_post_soap(message_element("SetPassword", children));
}

void ctrl_post_lync_update(int domain, const str& display_name, const str& username,
                           const str& auth_name, const str& password, const str& address,
                           const str& uuid, bool calls) {
    log_format(LOG_LYNC, 7, "Update presence for %s", username);
    str children;
    append_number(children, "Domain", domain);
    append_header(children, "DisplayName", display_name);
    append_header(children, "Username", username);
    append_header(children, "AuthName", auth_name);
    append_child(children, "Password", password);
    append_header(children, "Address", address);
    append_header(children, "Uuid", uuid);
    append_number(children, "Calls", calls ? 1 : 0);
    ctrl_post_soap(message_element("LyncUpdate", children));
}
