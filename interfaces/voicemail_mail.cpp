// The voicemail and fax mails.
#include "interfaces/voicemail_mail.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/caller_display.h"
#include "accounts/languages.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "calls/call_log.h"
#include "interfaces/email_address.h"
#include "interfaces/email_notices.h"
#include "interfaces/email_send.h"
#include "interfaces/mime.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/sms.h"
#include "services/voicemail_store.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const html_type = "text/html;charset=\"utf-8\"";
// A message or fax larger than this is not read into a mail.
const int32_t max_attachment = 64 * 1024 * 1024;

void fill_common(template_variables& v, int32_t message, int owner, int domain) {
    str from = get(messages, message, "from");
    v[str("from")] = format_caller_display(from, domain, str_empty);
    v[str("to")] = get_account_display_name(owner);
    sip_address caller(from);
    v[str("dest")] = uri_user(sip_address_uri(caller));
    v[str("cid")] = get(messages, message, "callid");
    for (const char* code :
         {"code_return", "code_dndd", "code_dnde", "code_vmd", "code_vme", "code_clrvm"})
        v[str(code)] = get(domains, domain, code);
    v[str("user")] = str_from_int(owner);
    v[str("lang")] = get_account_web_language(owner);
    v[str("narrow")] = str("true");
    set_email_source(domain, v);
}

// The part of the file name after its folder: recordings/msg12.wav gives
// msg12.wav.
str attachment_name(const str& file) {
    str name = str_field(file, 1, '/');
    return str_is_empty(name) ? file : name;
}

// One mail with the page and the file to each address; true when every
// mail was queued.
bool mail_with_attachment(int owner, int domain, const str& page, const str& subject,
                          email_header_list& headers, const str& file, const str& data,
                          const char* type) {
    email_set_header(str("Subject"), subject, headers, false);
    for (auto it = headers.begin(); it != headers.end();)
        it = str_equals_nocase_cstr(it->first, "Content-Transfer-Encoding") ? headers.erase(it)
                                                                            : std::next(it);
    str name = attachment_name(file);
    str audio = base64_encode(data, 18);
    bool all = true;
    int sent = 0;
    for (const str& address :
         split_to_list(get_account_setting(owner, str("email_address")), ';')) {
        str to = str_trim(address, str(" \t"));
        if (str_is_empty(to)) continue;
        str boundary = make_mime_boundary();
        str body("This is a multi-part message in MIME format.\r\n\r\n");
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_part(body, str(html_type), page, true);
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_header(body, str("Content-Disposition"),
                        str_format("attachment;filename=\"%s\"", name));
        mime_add_part(body, str_format(type, name), audio, true);
        mime_end_boundary(body, boundary);
        email_set_header(str("Content-Type"),
                         str_format("multipart/mixed;boundary=\"%s\"", boundary), headers, true);
        if (!email_to_address(domain, to, body, headers)) all = false;
        sent++;
    }
    return all && sent > 0;
}

}  // namespace

void email_voicemail(int32_t message) {
    if (!row_exists(messages, message)) return;
    int owner = str_to_int(get(messages, message, "user"));
    int domain = get_account_domain(owner);
    str style = get_account_setting(owner, str("email_vmail"));
    str option = get_account_setting(owner, str("vmail_option"));
    bool attach = str_equals_cstr(style, "attach");
    if (!attach && !str_equals_cstr(style, "plain")) return;
    template_variables v;
    fill_common(v, message, owner, domain);
    v[str("ext")] = get_account_user(owner);
    v[str("duration")] = get(messages, message, "duration");
    v[str("vmail_style")] = style;
    v[str("vmail_option")] = option;
    v[str("dom-adr")] = get(domains, domain, "name");
    v[str("dom-name")] = get(domains, domain, "display");
    email_header_list headers;
    str html;
    expand_email_template(html, load_email_template(str("email_voicemail.htm"), domain, owner), v,
                          str("email_voicemail.htm"), headers);
    str subject = get_html_title(html);
    str page = encode_html_body(html);
    send_sms_notifications(owner, headers);
    str file = get(messages, message, "filename");
    bool queued = false;
    bool whole = true;
    if (attach) {
        str data;
        whole = read_regular_file(file, max_attachment, data) == regular_read::ok &&
                !str_is_empty(data);
        queued = mail_with_attachment(owner, domain, page, subject, headers, file, data,
                                      "audio/wav;name=\"%s\"");
    } else {
        set_html_headers(headers, subject);
        queued = email_to_account(owner, page, headers);
    }
    if (str_equals_cstr(option, "delete")) {
        // The message goes only once the mail holds it.
        if (!queued || !whole) {
            call_log(domain, LOG_APP, 3,
                     "Mailbox: Message %d kept, its mail could not be sent whole", message);
            return;
        }
        delete_row(messages, message);
        check_references(file);
    } else if (str_equals_cstr(option, "read")) {
        set_cell(messages, message, "new", str_false, true, true);
    }
}

void email_fax(int pages, int32_t message) {
    if (!row_exists(messages, message)) return;
    int owner = str_to_int(get(messages, message, "user"));
    int domain = get_account_domain(owner);
    template_variables v;
    fill_common(v, message, owner, domain);
    v[str("pages")] = str_from_int(pages);
    email_header_list headers;
    str html;
    expand_email_template(html, load_email_template(str("email_fax.htm"), domain, owner), v,
                          str("email_fax.htm"), headers);
    send_sms_notifications(owner, headers);
    str file = get(messages, message, "filename");
    str data;
    bool whole =
        read_regular_file(file, max_attachment, data) == regular_read::ok && !str_is_empty(data);
    bool queued = mail_with_attachment(owner, domain, encode_html_body(html), get_html_title(html),
                                       headers, file, data, "application/pdf;name=\"%s\"");
    if (!queued || !whole) {
        call_log(domain, LOG_APP, 3, "Mailbox: Fax %d kept, its mail could not be sent whole",
                 message);
        return;
    }
    delete_row(messages, message);
    check_references(file);
}
