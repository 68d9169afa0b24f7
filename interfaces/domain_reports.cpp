// The domain status, account and queue reports and the domain notification.
#include "interfaces/domain_reports.h"

#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/date_forms.h"
#include "accounts/languages.h"
#include "accounts/pages/admin_lists.h"
#include "base/escape.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/timezone.h"
#include "calls/call_log.h"
#include "interfaces/admin_notices.h"
#include "interfaces/cdr_reports.h"
#include "interfaces/email_address.h"
#include "interfaces/email_send.h"
#include "interfaces/email_template.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/acd_reports.h"
#include "services/sms.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Counts, tabulates and mails a domain's status and its accounts' calls. email_account_cdr_report
// is the entry for one account: it hands agent groups to the queue report and other non-extensions
// to the segment report, and handles extensions itself. Both call reports walk a table from its
// last matching row backwards, gather the rows of one day, fill the template variables through
// set_common and end in mail_account_report. The queue report takes its variables from
// acd_queue_report and repeats the mailing steps itself. The status report and the domain
// notification use no template and send plain text.
const char* const report_types[][2] = {
    {"extensions", "Extensions"}, {"attendants", "Attendants"},   {"conferences", "Conferences"},
    {"orbits", "Park Orbits"},    {"hunts", "HuntGroups"},        {"acds", "ACDs"},
    {"callingcards", "CallingCards"}, {"hoots", "Paging"},        {"srvflags", "ServiceFlags"},
    {"ivrnodes", "IVRnodes"},     {"colines", "COlines"},
};

str domain_label(int domain) {
    str display = get(domains, domain, "display");
    if (str_is_empty(display)) return get_domain_name(domain);
    return str_format("%s (%s)", display, get_domain_name(domain));
}

// Without the get_parameter hook, or with a value other than "12", the times come out in the
// 24-hour form.
bool uses_twelve_hours(const str& zone) {
    return hooks.get_parameter &&
           str_equals_cstr(hooks.get_parameter(zone, str("ampm"), str_empty), "12");
}

// One row of an account report: HTML rows escape the parties, "txt" lines
// keep each call on one line.
void append_account_row(str& table, const str& format, const str& start, const str& caller,
                        const str& callee, const str& duration) {
    // A format other than "txt" gets HTML rows. There only the two parties are escaped; start and
    // duration go in as given, so callers must pass text they have formatted themselves, as both
    // reports do.
    if (str_equals_cstr(format, "txt"))
        table = table + str_format("%s\t%s\t%s\t%s\r\n", report_text_cell(start),
                                   report_text_cell(caller), report_text_cell(callee),
                                   report_text_cell(duration));
    else
        table = table + str_format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                                   start, text_to_html(caller), text_to_html(callee), duration);
}

// The record's milliseconds become whole seconds before the conversion to the zone. The cell shows
// hour and minute only, so the date has to come from the report's own "date" variable.
str start_cell(bool twelve, const str& zone, time_ms start) {
    local_time t = get_localtime3(uint32_t(time_ms_to_seconds(start)), zone);
    return format_clock_time(twelve, t.hour, t.minute);
}

// Only "html" is made a page of its own. Text lines must stay bare, and so do the rows of a format
// that is neither "txt" nor "html".
str wrap_html(const str& format, const str& table) {
    if (!str_equals_cstr(format, "html")) return table;
    return str("<html>\r\n<table>\r\n") + table + str("</table>\r\n</html>\r\n");
}

// Expands the template, hands its "sms" entries on and mails the table to
// each recipient.
void mail_account_report(int domain, int account, const str& recipients, const str& format,
                         const str& template_text, const char* name, template_variables& v) {
    email_header_list headers;
    str body;
    // The expansion fills both the body and the headers, so it has to run before the SMS entries
    // are taken from the headers and the subject from the body's title.
    expand_email_template(body, template_text, v, str(name), headers);
    send_sms_notifications(account, headers);
    str subject = get_html_title(body);
    str address = get_account_address(account);
    if (!str_is_empty(address)) subject = str_format("%s: %s", address, subject);
    email_set_header(str("Subject"), subject, headers, true);
    // The table is read back from the "history" variable, so set_common must have filled v before
    // this function is called.
    deliver_report(domain, recipients, "Sending CDR email to %s", format, subject, body,
                   v[str("history")], headers);
}

// Sets what both call reports share. The language and the duration totals differ between them and
// are added by the callers. The table must be complete by now, as it is wrapped and stored here.
void set_common(template_variables& v, int domain, const str& format, const report_day& day,
                const str& table, int count) {
    v[str("date")] = report_date_text(day);
    v[str("history")] = wrap_html(format, table);
    // "inline" is the opposite of report_attaches, so the template can tell whether the table
    // travels as an attachment.
    v[str("inline")] = str(report_attaches(format) ? "false" : "true");
    v[str("acd")] = str("false");
    v[str("total_calls")] = str_from_int(count);
    set_email_source(domain, v);
}

}  // namespace

// The total comes from a query of its own, not from adding up the lines. With 12 active accounts,
// 2 of them of a type not in report_types, the lines add up to 10 and the total still says 12.
void email_domain_status_report(int domain, const str& recipients, time_ms now) {
    str counts;
    for (auto& [type, label] : report_types)
        counts = counts + str_format("%S: %d\r\n", label,
                                     int(select_active_accounts2(str("domain"), str_from_int(domain),
                                                                 str("type"), str(type))
                                             .size()));
    // The blank line closes the account counts.
    counts = counts + str("\r\n");
    // Only the date looks back, to yesterday in the domain's own timezone; the account and
    // registration counts are read as the report runs.
    str date = report_date_text(report_yesterday(now, get_domain_timezone(domain)));
    str label = domain_label(domain);
    str subject = str_format("Status of %s", label);
    str status = str_format("%s on %s\n\n", subject, date) +
                 str_format("Domain Name: %s\r\n\r\n", label) +
                 str_format("Total: %d\r\n\r\n",
                            int(select_active_accounts(str("domain"), str_from_int(domain)).size())) +
                 counts +
                 str_format("Registrations: %d\r\n", count_registered_extensions(domain));
    str text = str_format(
        "Please find the attached text file for the accounts & registration status on %s", date);
    // One message goes out per recipient, each with its own log line.
    for (const str& to : report_recipients(recipients)) {
        call_log(domain, LOG_EMAIL, 6, "Sending CDR email to %s", to);
        send_text_email(to, subject, text, status);
    }
}

void email_domain_notification(int domain, const str& subject, const str& text,
                               const str& attachment) {
    if (domain <= 0 || !row_exists(domains, domain)) return;
    for (const str& to : report_recipients(get(domains, domain, "e911_emails"))) {
        call_log(domain, LOG_EMAIL, 6, "Sending domain notification email to %s", to);
        send_text_email(to, subject, text, attachment);
    }
}

str format_report_party(int domain, const str& name_address) {
    sip_address a(name_address);
    str display = sip_address_display(a);
    str address;
    // A user=phone URI is shown by its number alone, whatever its host; another URI keeps its host
    // unless that is the given domain. The host is lowered first, so the match relies on a domain
    // name in lower case.
    if (str_equals_cstr(uri_get_param(a.uri, "user"), "phone")) {
        address = uri_user(a.uri);
    } else {
        str user = uri_user(a.uri), host = str_lower(uri_host(a.uri));
        address = str_equals(host, get_domain_name(domain)) ? user
                                                            : str_format("%s@%s", user, host);
    }
    // Avoids a doubled "201 (201)" when the phone sends its number as the display name.
    if (str_equals(display, address)) return display;
    if (str_is_empty(display)) return address;
    return str_format("%s (%s)", display, address);
}

void email_account_cdr_report(int domain, int account, const str& recipients, bool skip,
                              const str& format, time_ms now) {
    if (account == 0) return;
    // Such an account is served by the run at its own report time; reporting it here too would
    // send the report twice.
    if (skip && !str_is_empty(get(users, account, "cdr_time"))) return;
    // This test must precede the extension test, since an agent group would otherwise fall into
    // the segment report below. The queue report takes neither the day nor the skip flag.
    if (is_acd(account)) {
        email_queue_report(account, recipients, format);
        return;
    }
    if (!is_extension(account)) {
        int own = get_account_domain(account);
        // The day is cut in the timezone of the account's own domain, which is looked up rather
        // than taken from the domain argument.
        email_ivr_cdr_report(account, recipients, format,
                             account_report_day(now, get_domain_timezone(own), skip));
        return;
    }
    str zone = get_account_timezone(account);
    bool twelve = uses_twelve_hours(zone);
    report_day day = account_report_day(now, zone, skip);
    str table;
    int count = 0;
    int64_t total = 0, idle = 0;
    str id = str_from_int(account);
    // Going backwards meets the newest calls first, so the report lists them in that order and can
    // stop early.
    for (int32_t r = last_where(cdre, str("u"), id); r; r = prev_where_same(cdre, r, str("u"))) {
        str answer = get(cdre, r, "c");
        // Calls never answered are passed over before their end is looked at, so they neither
        // count nor stop the walk.
        if (str_is_empty(answer)) continue;
        time_ms end = time_ms_parse(get(cdre, r, "e"));
        // Stopping here relies on rows being stored in order of their end. Later calls are skipped
        // instead, as the wanted day still lies further back. The window includes day.start and
        // excludes day.end, so a call that runs past day.end belongs to the next report, though it
        // began in this one.
        if (end < day.start) break;
        if (end >= day.end) continue;
        time_ms answered = time_ms_parse(answer);
        // An end at or before the answer counts as 0 seconds, so that it cannot lower the total.
        int64_t seconds = end > answered ? int64_t(time_ms_diff_seconds(end, answered)) : 0;
        append_account_row(table, format, start_cell(twelve, zone, time_ms_parse(get(cdre, r, "s"))),
                           format_report_party(domain, get(cdre, r, "f")),
                           format_report_party(domain, get(cdre, r, "t")),
                           format_duration(str_from_int(int(seconds))));
        count++;
        total += seconds;
        idle += str_to_int(get(cdre, r, "idle"));
    }
    template_variables v;
    set_common(v, domain, format, day, table, count);
    v[str("lang")] = get_account_web_language(account);
    v[str("total_duration")] = format_duration(str_from_int(int(total)));
    v[str("total_idle")] = format_duration(str_from_int(int(idle)));
    mail_account_report(domain, account, recipients, format,
                        load_email_template(str("email_usr_cdr.htm"), domain, account),
                        "email_usr_cdr.htm", v);
}

void email_ivr_cdr_report(int account, const str& recipients, const str& format,
                          const report_day& day) {
    int domain = get_account_domain(account);
    // The account report sends only non-extensions here, but an extension is handled too, with its
    // own timezone and language in place of the domain's.
    bool extension = is_extension(account);
    str zone = extension ? get_account_timezone(account) : get_domain_timezone(domain);
    bool twelve = uses_twelve_hours(zone);
    str table;
    int count = 0;
    int64_t total = 0;
    str id = str_from_int(account);
    for (int32_t r = last_where(cdri, str("u"), id); r; r = prev_where_same(cdri, r, str("u"))) {
        time_ms start = time_ms_parse(get(cdri, r, "s"));
        int talk = ms_text_to_seconds(get(cdri, r, "dt"));
        // The row holds no end, so it is rebuilt from the start, cut to a whole second, plus three
        // durations. A start at 10:00:00.700 with durations of 2, 5 and 30 seconds ends at
        // 10:00:37.
        time_ms end = start / 1000 * 1000;
        time_ms_add_seconds(end, ms_text_to_seconds(get(cdri, r, "di")) +
                                     ms_text_to_seconds(get(cdri, r, "dr")) + talk);
        // The same window and the same reliance on row order as in the extension report.
        if (end < day.start) break;
        if (end >= day.end) continue;
        append_account_row(table, format, start_cell(twelve, zone, start),
                           format_report_party(domain, get(cdri, r, "f")),
                           format_report_party(domain, get(cdri, r, "t")),
                           format_duration(str_from_int(talk)));
        count++;
        total += talk;
    }
    template_variables v;
    set_common(v, domain, format, day, table, count);
    v[str("lang")] = extension ? get_account_web_language(account) : get_domain_web_language(domain);
    v[str("total_duration")] = format_duration(str_from_int(int(total)));
    mail_account_report(domain, account, recipients, format,
                        load_email_template(str("email_ivr_cdr.htm"), domain), "email_ivr_cdr.htm",
                        v);
}

void email_queue_report(int account, const str& recipients, const str& format) {
    // Returning first spares the gathering of statistics that nobody would receive.
    if (str_is_empty(recipients)) return;
    int domain = get_account_domain(account);
    acd_report_variables report;
    acd_queue_report(account, report, true, true, format);
    template_variables v(report.begin(), report.end());
    v[str("lang")] = get_domain_web_language(domain);
    // The account's "id" column holds the row of its group in acds; a group without a display name
    // goes by its user name.
    v[str("name")] = get(acds, str_to_int(get(users, account, "id")), "display");
    if (str_is_empty(v[str("name")])) v[str("name")] = get_account_user(account);
    // Set by hand because set_common would put "false" into "acd" and needs a day and a call count
    // that are not at hand here.
    v[str("inline")] = str(report_attaches(format) ? "false" : "true");
    set_email_source(domain, v);
    email_header_list headers;
    str body;
    expand_email_template(body, load_email_template(str("email_queue.htm"), domain), v,
                          str("email_queue.htm"), headers);
    send_sms_notifications(account, headers);
    str subject = get_html_title(body);
    str display = get(domains, domain, "display");
    if (!str_is_empty(display)) subject = str_format("%s: %s", display, subject);
    email_set_header(str("Subject"), subject, headers, true);
    // The rows are wrapped only now, so the template has seen "calls" without the page frame,
    // unlike "history" in the call reports.
    deliver_report(domain, recipients, "Sending queue email to %s", format, subject, body,
                   wrap_html(format, v[str("calls")]), headers);
}
