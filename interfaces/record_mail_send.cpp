// Mailed call records. The top level of the multipart carries no transfer
// encoding of its own: only its parts are base64 (RFC 2045 section 6.4).
#include "interfaces/record_mail_send.h"

#include "base/encoding.h"
#include "base/format.h"
#include "interfaces/admin_notices.h"
#include "interfaces/email_send.h"
#include "interfaces/mime.h"

str record_mail_body(const str& boundary, const std::vector<record_mail_part>& parts) {
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    for (const record_mail_part& p : parts) {
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_part(body, p.content_type, base64_encode(p.text, 18), true);
    }
    mime_end_boundary(body, boundary);
    return body;
}

void send_record_mail(int account, const str& recipients, const str& subject,
                      const std::vector<record_mail_part>& parts) {
    str boundary = make_mime_boundary();
    str body = record_mail_body(boundary, parts);
    str type = str_format("multipart/mixed;boundary=\"%s\"", boundary);
    if (!account) {
        send_simple_email(recipients, subject, body, type, str_empty, true);
        return;
    }
    email_header_list headers;
    email_set_header(str("Content-Type"), type, headers, true);
    email_set_header(str("Subject"), subject, headers, true);
    email_to_account(account, body, headers);
}
