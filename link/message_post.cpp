// Message, MessageReceipt and AdminEmail bodies for the control half.
#include "link/message_post.h"

#include "base/format.h"
#include "link/server_dispatch.h"

void srv_post_message(const str& from, const str& to, const str& type, const str& body,
                      const str& subject, const str& id, const str& trunk, const str& request_uri,
                      const str& pai) {
    str text = str_format("<sns:Message><From>%m</From><To>%m</To><Type>%m</Type><Body>%m</Body>"
                          "<Subject>%m</Subject><Id>%m</Id>",
                          from, to, type, body, subject, id);
    if (!str_is_empty(trunk))
        str_append(text, str_format("<Trunk>%m</Trunk><Uri>%m</Uri><Pai>%m</Pai>", trunk,
                                    request_uri, pai));
    str_append_cstr(text, "</sns:Message>");
    srv_post_soap(text);
}

void srv_post_message_receipt(const str& call_id) {
    srv_post_soap(
        str_format("<sns:MessageReceipt><Call-ID>%m</Call-ID></sns:MessageReceipt>", call_id));
}

void srv_post_admin_email(int domain, const str& type, const str& subject, const str& body,
                          const str& attachment) {
    str text = str_format("<sns:AdminEmail><Type>%m</Type><Domain>%d</Domain><Subject>%m</Subject>",
                          type, domain, subject);
    if (!str_is_empty(body)) str_append(text, str_format("<Body>%m</Body>", body));
    if (!str_is_empty(attachment))
        str_append(text, str_format("<Attachment>%m</Attachment>", attachment));
    str_append_cstr(text, "</sns:AdminEmail>");
    srv_post_soap(text);
}
