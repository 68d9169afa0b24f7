// The daily call-record reports.
#include "interfaces/cdr_reports.h"

#include <set>
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/caller_display.h"
#include "accounts/languages.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "interfaces/admin_notices.h"
#include "interfaces/email_address.h"
#include "interfaces/email_notices.h"
#include "interfaces/email_send.h"
#include "interfaces/email_template.h"
#include "interfaces/report_times.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const text_type = "text/plain";

int64_t answered_seconds(const str& answer, const str& end) {
    if (str_is_empty(answer)) return 0;
    time_ms a = time_ms_parse(answer), e = time_ms_parse(end);
    return e > a ? int64_t(time_ms_diff_seconds(e, a)) : 0;
}

// The names of the call's trunks and extensions, each once, in leg order.
str call_trunks(const str& call) {
    std::set<int> seen;
    str_list names;
    for (int32_t r = first_where(cdrt, str("cid"), call); r; r = next_where_same(cdrt, r, str("cid"))) {
        int trunk = str_to_int(get(cdrt, r, "i"));
        if (trunk && seen.insert(trunk).second) names.push_back(get(trunks, trunk, "name"));
    }
    return join_list(names);
}

str call_extensions(const str& call) {
    std::set<int> seen;
    str_list names;
    for (int32_t r = first_where(cdre, str("cid"), call); r; r = next_where_same(cdre, r, str("cid"))) {
        int account = str_to_int(get(cdre, r, "u"));
        if (account && seen.insert(account).second) names.push_back(get_account_user(account));
    }
    return join_list(names);
}

void append_row(str& table, const str& format, const std::vector<str>& cells) {
    bool txt = str_equals_cstr(format, "txt");
    for (size_t i = 0; i < cells.size(); i++) {
        if (txt) {
            if (i) str_append_char(table, '\t');
            table = table + report_text_cell(cells[i]);
        } else {
            table = table + str_format(i ? "</td><td>%m" : "<tr><td>%m", cells[i]);
        }
    }
    table = table + str(txt ? "\r\n" : "</td></tr>\r\n");
}

str domain_subject(int domain, const str& title) {
    str display = get(domains, domain, "display");
    if (str_is_empty(display)) return title;
    return str_format("%s (%s): %s", display, get_domain_name(domain), title);
}

void mail_table(int domain, const str& recipients, const str& format, const report_day& day,
                const str& table, int count, int64_t seconds) {
    bool html = str_equals_cstr(format, "html");
    template_variables v;
    v[str("date")] = report_date_text(day);
    v[str("lang")] = get_domain_web_language(domain);
    v[str("history")] = html ? str("<html>\r\n<table>\r\n") + table + str("</table>\r\n</html>\r\n")
                             : table;
    v[str("inline")] = str(report_attaches(format) ? "false" : "true");
    v[str("total_calls")] = str_from_int(count);
    v[str("total_duration")] = format_hms(seconds);
    set_email_source(domain, v);
    email_header_list headers;
    str body;
    expand_email_template(body, load_email_template(str("email_cdr.htm"), domain), v,
                          str("email_cdr.htm"), headers);
    str subject = domain_subject(domain, get_html_title(body));
    email_set_header(str("Subject"), subject, headers, true);
    deliver_report(domain, recipients, "Sending CDR email to %s", format, subject, body,
                   v[str("history")], headers);
}

}  // namespace

bool report_attaches(const str& format) {
    return str_equals_cstr(format, "html") || str_equals_cstr(format, "txt");
}

str report_text_cell(const str& text) {
    str out = text;
    for (int i = 0; i < str_length(out); i++) {
        unsigned char c = str_char_at(out, i);
        if (c == '\t' || c == '\r' || c == '\n') str_set_char_at(out, i, ' ');
    }
    return out;
}

std::vector<str> report_recipients(const str& list) {
    std::vector<str> out;
    for (const str& field : split_to_list(list, ';')) {
        str display, address;
        if (parse_email_address(str_trim(field, str(" \t\r\n")), display, address))
            out.push_back(format_name_address(display, address));
    }
    return out;
}

void deliver_report(int domain, const str& recipients, const char* log_line, const str& format,
                    const str& subject, const str& body, const str& table,
                    email_header_list& headers) {
    bool html = str_equals_cstr(format, "html");
    if (!report_attaches(format)) set_html_headers(headers, subject);
    for (const str& to : report_recipients(recipients)) {
        call_log(domain, LOG_EMAIL, 6, log_line, to);
        if (report_attaches(format))
            send_email_with_attachment(to, subject, body, str(html_content_type), table,
                                       str(html ? html_content_type : text_type), headers);
        else
            email_to_address(domain, to, encode_html_body(body), headers);
    }
}

void select_yesterday_cdrs(const str& zone, time_ms now, cdr_row_set& rows, int domain) {
    report_day day = report_yesterday(now, zone);
    for (int32_t r = last_row(cdr); r; r = prev_row(cdr, r)) {
        if (domain && str_to_int(get(cdr, r, "d")) != domain) continue;
        time_ms end = time_ms_parse(get(cdr, r, "t2"));
        if (end < day.start) {
            call_log(domain, LOG_GENERAL, 7, "Timestamp %u < %u, finishing the CDR reporting on %d",
                     time_ms_to_seconds(end), time_ms_to_seconds(day.start), r);
            return;
        }
        if (end < day.end) rows.insert(r);
    }
}

void email_cdr_report(int domain, const str& recipients, const str& format, time_ms now) {
    str zone = get_domain_timezone(domain);
    cdr_row_set rows;
    select_yesterday_cdrs(zone, now, rows, domain);
    str table;
    int64_t total = 0;
    for (int32_t r : rows) {
        str call = get(cdr, r, "i");
        int64_t seconds = answered_seconds(get(cdr, r, "t1"), get(cdr, r, "t2"));
        total += seconds;
        str duration = str_is_empty(get(cdr, r, "t1")) ? str_empty : format_hms(seconds);
        append_row(table, format,
                   {format_local_hour_minute(zone, time_ms_parse(get(cdr, r, "t0"))),
                    format_caller_display(get(cdr, r, "f"), domain, str_empty),
                    format_caller_display(get(cdr, r, "t"), domain, str_empty), duration,
                    call_extensions(call), call_trunks(call)});
    }
    mail_table(domain, recipients, format, report_yesterday(now, zone), table, int(rows.size()),
               total);
}

void select_yesterday_trunk_cdrs(const str& zone, time_ms now, cdr_row_set& rows, int trunk,
                                 int domain) {
    report_day day = report_yesterday(now, zone);
    for (int32_t r = last_row(cdrt); r; r = prev_row(cdrt, r)) {
        time_ms end = time_ms_parse(get(cdrt, r, "e"));
        if (end < day.start) return;
        if (end >= day.end) continue;
        if (trunk && str_to_int(get(cdrt, r, "i")) != trunk) continue;
        if (domain && str_to_int(get(cdrt, r, "d")) != domain) continue;
        rows.insert(r);
    }
}

void email_trunk_cdr_report(int trunk, int domain, const str& recipients, const str& format,
                            time_ms now) {
    str zone = get_domain_timezone(domain);
    cdr_row_set rows;
    select_yesterday_trunk_cdrs(zone, now, rows, trunk, domain);
    str table;
    int64_t total = 0;
    for (int32_t r : rows) {
        int64_t seconds = answered_seconds(get(cdrt, r, "c"), get(cdrt, r, "e"));
        total += seconds;
        str duration = str_is_empty(get(cdrt, r, "c")) ? str_empty : format_hms(seconds);
        append_row(table, format,
                   {format_local_hour_minute(zone, time_ms_parse(get(cdrt, r, "s"))),
                    get(cdrt, r, "o"), format_caller_display(get(cdrt, r, "f"), domain, str_empty),
                    format_caller_display(get(cdrt, r, "t"), domain, str_empty), get(cdrt, r, "r"),
                    get(cdrt, r, "l"), duration, get(cdrt, r, "u")});
    }
    mail_table(domain, recipients, format, report_yesterday(now, zone), table, int(rows.size()),
               total);
}
