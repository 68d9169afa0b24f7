// The monthly billing report and its job runner.
#include "interfaces/billing_report.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "calls/billing/bill_figures.h"
#include "calls/billing/domain_billing.h"
#include "calls/billing/invoicing.h"
#include "calls/call_log.h"
#include "interfaces/email_address.h"
#include "interfaces/email_send.h"
#include "interfaces/email_template.h"
#include "interfaces/mail_queue.h"
#include "interfaces/mime.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const template_name = "email_billing.htm";

// The system administrators: the administrators' mail list and every
// administrator without a domain.
str administrator_addresses() {
    str out = read_setting("email_list_performance");
    for (int32_t id : select_rows(admins, str("domain"), str_empty))
        out = out + str(";") + get(admins, id, "email");
    return out;
}

template_variables report_variables(int domain_id, int32_t config_row, int year, int month) {
    template_variables v;
    v[str("lang")] = hooks.get_domain_web_language(domain_id);
    set_email_source(domain_id, v);
    v[str("month")] = str_from_int(month);
    v[str("year")] = str_from_int(year);
    v[str("currency")] = get(billcfg, config_row, "cur");
    v[str("domain")] = get_domain_name(domain_id);
    v[str("name")] = get(domains, domain_id, "display");
    return v;
}

void expand_texts(monthly_bill& bill, const template_variables& v) {
    for (bill_item& item : bill.items) {
        item.name = expand_brace_variables(item.name, v);
        item.description = expand_brace_variables(item.description, v);
    }
    bill.call_item = expand_brace_variables(bill.call_item, v);
}

// The bill as HTML with the billed calls attached, to each recipient.
void mail_bill(template_variables& v, const str& csv, const str& recipients) {
    str sender = normalize_email_address(read_setting("email_from"));
    str_list fields = split_to_list(recipients, ';');
    if (str_is_empty(sender) || fields.empty()) return;
    email_header_list headers;
    str html;
    expand_email_template(html, load_email_template(str(template_name), 0), v, str(template_name),
                          headers);
    email_set_header(str("Subject"), get_html_title(html), headers, false);
    str boundary = make_mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part(body, str("text/html;charset=\"utf-8\""),
                  base64_encode(utf8_to_char_refs(html), 18), true);
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_header(body, str("Content-Disposition"), str("attachment;filename=\"cdr.csv\""));
    mime_add_part(body, str("text/csv;name=\"cdr.csv\""), base64_encode(csv, 18), false);
    mime_end_boundary(body, boundary);
    // The multipart body itself is not encoded, its parts are.
    for (auto it = headers.begin(); it != headers.end();)
        it = str_equals_nocase_cstr(it->first, "Content-Transfer-Encoding") ? headers.erase(it)
                                                                            : std::next(it);
    email_set_header(str("Content-Type"), str_format("multipart/mixed;boundary=\"%s\"", boundary),
                     headers, true);
    for (const str& field : fields) {
        str display, address;
        if (!parse_email_address(field, display, address)) continue;
        send_email(0, sender, format_name_address(display, address), body, headers);
    }
}

}  // namespace

void run_billing_jobs() {
    int32_t job = first_where(billjob, str("status"), str("init"));
    if (!job) return;
    set_cell(billjob, job, "status", str("start"), true, false);
    int domain = str_to_int(get(billjob, job, "domain"));
    int32_t config = get_billing_config(domain);
    if (!config) return;
    int year = str_to_int(get(billjob, job, "year"));
    int month = str_to_int(get(billjob, job, "month"));
    bool test = str_equals_cstr(get(billjob, job, "test"), "true");
    int32_t data = find_row(billdata, str("domain"), str_from_int(domain), str("month"),
                            str_from_int(month), str("year"), str_from_int(year));
    send_billing_report(domain, job, data, config, year, month, test);
}

void send_billing_report(int domain_id, int32_t job, int32_t data_row, int32_t config_row, int year,
                         int month, bool test) {
    monthly_bill bill;
    compute_monthly_bill(domain_id, data_row, config_row, year, month, bill);
    template_variables v = report_variables(domain_id, config_row, year, month);
    expand_texts(bill, v);
    micro_amount total = 0;
    v[str("table")] = bill_table_rows(bill, total);
    v[str("total")] = format_amount(total);

    // A test run shows the bill to the administrators and leaves the
    // month's calls, the credit and the invoicing service alone.
    if (test) {
        mail_bill(v, bill.csv, administrator_addresses());
        delete_row(billjob, job);
        call_log(domain_id, LOG_BILL, 4,
                 "Billing: Test bill of %s for %d/%d sent to the administrators",
                 get_domain_name(domain_id), month, year);
        return;
    }
    mail_bill(v, bill.csv, get(billcfg, config_row, "email"));
    delete_billed_calls(domain_id, year, month);
    str charge = get(billcfg, config_row, "autocharge");
    if (!str_is_empty(charge)) {
        str before = get(domains, domain_id, "credit");
        set_cell(domains, domain_id, "credit", charge, true, false);
        call_log(domain_id, LOG_GENERAL, 4, "Changing credit for domain from %s to %s", before,
                 charge);
    }
    set_cell(billjob, job, "invoice", bill_invoice_lines(bill, get(billcfg, config_row, "cur")),
             false, false);
    set_cell(billjob, job, "status", str("lookup"), true, false);
    send_invoicing_request(job, make_client_list_request(get(domains, domain_id, "billing_email")));
}
