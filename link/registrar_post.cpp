// The registrar's messages to the control half, each one element with its
// children in catalogue order and no white space between them.
#include "link/registrar_post.h"

#include "base/format.h"
#include "link/server_dispatch.h"

namespace {

void add_optional(str& text, const char* name, const str& value) {
    if (str_is_empty(value)) return;
    str_append(text, str_format("<%S>%m</%S>", name, value, name));
}

}  // namespace

void srv_post_register_expires(const str& call_id) {
    srv_post_soap(
        str_format("<sns:RegisterExpires><Call-ID>%m</Call-ID></sns:RegisterExpires>", call_id));
}

void srv_post_rru(const str& call_id, uint32_t cseq, const str& expires, const str& body) {
    str text = str_format("<sns:RRU><Call-ID>%m</Call-ID><CSeq>%u</CSeq><Expires>%u</Expires>",
                          call_id, cseq, str_to_unsigned(expires));
    add_optional(text, "Body", body);
    str_append_cstr(text, "</sns:RRU>");
    srv_post_soap(text);
}

void srv_post_register_request(const register_request_values& v) {
    str text = str_format(
        "<sns:RegisterRequest><Transport>%m</Transport><Event>%m</Event><From>%m</From>"
        "<To>%m</To><Call-ID>%m</Call-ID>",
        v.transport, v.event, v.from, v.to, v.call_id);
    add_optional(text, "Parameters", v.parameters);
    str_append(text, str_format("<CSeq>%u</CSeq><Expires>%u</Expires><Contact>%m</Contact>", v.cseq,
                                str_to_unsigned(v.expires), v.contact));
    add_optional(text, "Instance", v.instance);
    add_optional(text, "WWW", v.www);
    add_optional(text, "UserAgent", v.user_agent);
    add_optional(text, "Supported", v.supported);
    add_optional(text, "ProxyRequire", v.proxy_require);
    add_optional(text, "env:Body", v.body);
    str_append_cstr(text, "</sns:RegisterRequest>");
    srv_post_soap(text);
}

void srv_post_get_register_policy(const str& call_id, const str& transport, const str& from,
                                  const str& to) {
    srv_post_soap(str_format("<sns:GetRegisterPolicy><Call-ID>%m</Call-ID><From>%m</From><To>%m</To>"
                             "<Transport>%m</Transport></sns:GetRegisterPolicy>",
                             call_id, from, to, transport));
}
