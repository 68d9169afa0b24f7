// Administrator notices and plain-text mail.
#include "interfaces/admin_notices.h"

#include <set>

#include "base/encoding.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "interfaces/email_address.h"
#include "interfaces/mail_queue.h"
#include "services/sms.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// An SMS entry that is an e-mail-to-SMS gateway's address.
bool is_gateway_address(const str& entry) {
    return !str_is_empty(str_field(entry, 1, '@'));
}

str sender_or_log() {
    str sender = normalize_email_address(read_setting("email_from"));
    if (str_is_empty(sender) && log_enabled(LOG_EMAIL, 8))
        log_add_message(LOG_EMAIL, 8, 0, str("No from address for sending text email"), str_empty);
    return sender;
}

void queue_to_each(const str& recipients, const str& sender, const str& body,
                   const email_header_list& headers) {
    for (const str& field : split_to_list(recipients, ';')) {
        str display, address;
        if (!parse_email_address(field, display, address)) continue;
        send_email(0, sender, format_name_address(display, address), body, headers);
    }
}

}  // namespace

void notify_admins(int domain, int setting, const str& subject, const str& text,
                   const str& attachment) {
    str value = ctrl_read_registry(setting);
    if (str_equals_cstr(value, "false")) return;
    bool email = !str_equals_cstr(value, "sms");
    bool sms = !str_equals_cstr(value, "email");
    if (email) send_text_email(read_setting("email_list_performance"), subject, text, attachment);
    if (sms) {
        str name = read_setting("sys_name");
        str prefix = str_is_empty(name) ? str_empty : name + str(": ");
        for (const str& entry : split_to_list(read_setting("sms_admin"), ' ')) {
            if (is_gateway_address(entry))
                send_simple_email(entry, str_left(subject, 16), str_left(text, 140),
                                  str("text/plain"), str_empty, false);
            else
                send_sms_message(0, entry, prefix + text);
        }
    }
    std::set<int32_t> rows;
    for (int32_t id : select_rows(admins, str("domain"), str_empty))
        rows.insert(id);
    if (domain > 0)
        for (int32_t id : select_rows(admins, str("domain"), str_from_int(domain)))
            rows.insert(id);
    if (domain < 0)
        for (int32_t id : select_all_rows(admins))
            rows.insert(id);
    for (int32_t id : rows) {
        str address = get(admins, id, "email");
        if (str_is_empty(address) && !str_equals_cstr(value, "sms")) continue;
        if (email) send_text_email(address, subject, text, attachment);
        if (!sms) continue;
        int row_domain = str_to_int(get(admins, id, "domain"));
        str display = get(domains, row_domain, "display");
        str prefix = str_is_empty(display) ? str_empty : display + str(": ");
        for (const str& entry : split_to_list(get(admins, id, "phone"), ' ')) {
            if (is_gateway_address(entry))
                send_text_email(entry, subject, text, str_empty);
            else
                send_sms_message(row_domain, entry, prefix + text);
        }
    }
}

void send_text_email(const str& recipients, const str& subject, const str& text,
                     const str& attachment) {
    if (str_is_empty(attachment)) {
        send_simple_email(recipients, subject, wrap_lines(text, 72), str("text/plain"), str_empty,
                          true);
        return;
    }
    send_email_with_attachment(recipients, subject, text, str("text/plain"), attachment,
                               str("text/plain"), email_header_list());
}

void send_simple_email(const str& recipients, const str& subject, const str& body,
                       const str& content_type, const str& encoding, bool prefix) {
    str sender = sender_or_log();
    if (str_is_empty(sender)) return;
    str name = read_setting("sys_name");
    str full = prefix && !str_is_empty(name) ? str_format("%s: %s", name, subject) : subject;
    email_header_list headers;
    email_set_header(str("Content-Type"), content_type, headers, true);
    if (!str_is_empty(encoding))
        email_set_header(str("Content-Transfer-Encoding"), encoding, headers, true);
    email_set_header(str("Subject"), full, headers, true);
    queue_to_each(recipients, sender, body, headers);
}

void send_email_with_attachment(const str& recipients, const str& subject, const str& text,
                                const str& text_type, const str& attachment,
                                const str& attachment_type, email_header_list headers) {
    str sender = sender_or_log();
    if (str_is_empty(sender)) return;
    str boundary = make_mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part(body, text_content_type(text_type, text), base64_encode(text, 18), true);
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part(body, text_content_type(attachment_type, attachment),
                  base64_encode(attachment, 18), true);
    mime_end_boundary(body, boundary);
    str name = read_setting("sys_name");
    str full = str_is_empty(name) ? subject : str_format("%s: %s", name, subject);
    email_set_header(str("Content-Type"), str_format("multipart/mixed;boundary=\"%s\"", boundary),
                     headers, true);
    email_set_header(str("Subject"), full, headers, true);
    queue_to_each(recipients, sender, body, headers);
}

void notify_pbx_stop() {
    notify_admins(-1, find_setting(str("email_restart_system")), str("PBX Stop"),
                  str("PBX service is stopped"), str_empty);
}
