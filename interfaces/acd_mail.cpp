// Agent-group mails from their templates.
#include "interfaces/acd_mail.h"

#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/languages.h"
#include "base/encoding.h"
#include "base/format.h"
#include "calls/records/record_mail.h"
#include "interfaces/domain_reports.h"
#include "interfaces/email_address.h"
#include "interfaces/email_notices.h"
#include "interfaces/email_send.h"
#include "interfaces/email_template.h"
#include "interfaces/mime.h"
#include "interfaces/record_mail_send.h"
#include "net/interfaces.h"
#include "services/acd_reports.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

int32_t acds_row(int group) {
    return str_to_int(get(users, group, "id"));
}

}  // namespace

void send_queue_email(int group, const str& to, const str& attach) {
    if (!is_acd(group)) return;
    // "true" is the attached text form; any other value is a report format.
    email_queue_report(group, to, str_equals_cstr(attach, "true") ? str("txt") : attach);
}

void email_acd_connect(int32_t call, int group, int agent) {
    str address = get_account_setting(agent, str("email_address"));
    str text = get(acds, acds_row(group), "ecc");
    if (str_is_empty(address) || str_is_empty(text)) return;
    int domain = get_account_domain(group);
    template_variables v;
    v[str("from")] = get(cobjs, call, "from");
    v[str("to")] = get(cobjs, call, "to");
    v[str("cmc")] = get(cobjs, call, "cmc");
    v[str("name")] = get(acds, acds_row(group), "display");
    v[str("lang")] = get_domain_web_language(domain);
    set_email_source(domain, v);
    email_header_list headers;
    str body;
    expand_email_template(body, text, v, str("email_acd_connect.htm"), headers);
    str fallback = str_format("%s: %s", v[str("name")], v[str("from")]);
    if (!str_is_empty(extract_xml_element(body, str("html")))) {
        str subject = get_html_title(body);
        email_set_header(str("Content-Type"), str("text/html;charset=\"utf-8\""), headers, true);
        email_set_header(str("Subject"), str_is_empty(subject) ? fallback : subject, headers,
                         true);
    } else {
        email_set_header(str("Content-Type"), str("text/plain"), headers, true);
        email_set_header(str("Subject"), fallback, headers, true);
    }
    email_set_header(str("Content-Transfer-Encoding"), str("base64"), headers, true);
    email_to_address(domain, address, base64_encode(body, 18), headers);
}
