// The daily performance report.
#include "interfaces/performance_report.h"

#include <unistd.h>

#include "accounts/languages.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/memory_stats.h"
#include "base/product.h"
#include "base/text_utils.h"
#include "calls/call_figures.h"
#include "interfaces/email_address.h"
#include "interfaces/email_notices.h"
#include "interfaces/email_send.h"
#include "interfaces/email_template.h"
#include "interfaces/mail_queue.h"
#include "interfaces/mime.h"
#include "interfaces/report_times.h"
#include "net/interfaces.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The pictures in their order, by Content-Id.
const char* const picture_ids[] = {"<performance.bmp>", "<calls.bmp>", "<registrations.bmp>",
                                   "<mos.bmp>", "<traffic.bmp>"};

str working_directory() {
    char buffer[1024];
    if (!getcwd(buffer, sizeof buffer)) return str_empty;
    return str(buffer);
}

str call_figures() {
    return str_format("%d/%d (CDR: %d/%d/%d) %d/%d Calls (%d min)", int(calls_connected()),
                      int(calls_unconnected()), count_rows(cdrt), count_rows(cdre),
                      count_rows(cdri), count_rows(cobjs), count_rows(legs),
                      int(call_talk_seconds() / 60));
}

uint64_t count_of(uint64_t (*counter)()) {
    return counter ? counter() : 0;
}

str system_zone() {
    str zone = read_setting("timezone");
    return str_is_empty(zone) ? str("GMT") : zone;
}

}  // namespace

str format_sessions_stat() {
    int sessions = email_hooks.web_sessions ? email_hooks.web_sessions() : 0;
    int connections = email_hooks.web_connections ? email_hooks.web_connections() : 0;
    return str_format("Sessions: %d; HTTP-Threads: %d", sessions, connections);
}

str format_uptime(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    return str_format("%d %02d:%02d:%02d", int(seconds / 86400), int(seconds / 3600 % 24),
                      int(seconds / 60 % 60), int(seconds % 60));
}

void email_performance_report(const str& recipients, const str& load, const str& calls,
                              const str& registered, const str& quality, const str& traffic,
                              time_ms now) {
    str sender = normalize_email_address(read_setting("email_from"));
    if (str_is_empty(sender)) {
        if (log_enabled(LOG_EMAIL, 8))
            log_add_message(LOG_EMAIL, 8, 0, str("No from address for sending performance email"),
                            str_empty);
        return;
    }
    template_variables v;
    time_ms half_day_ago = now;
    time_ms_add_seconds(half_day_ago, -43200);
    v[str("date")] = report_date_text(report_today(half_day_ago, system_zone()));
    v[str("lang")] = get_domain_web_language(0);
    set_email_source(0, v);
    v[str("narrow")] = str("true");
    v[str("uptime")] = format_uptime(email_hooks.uptime_seconds ? email_hooks.uptime_seconds() : 0);
    v[str("mem_usage")] = str_from_unsigned(get_str_pool_bytes() >> 20) + str("MB ");
    v[str("version")] = str(KORVANE_VERSION);
    v[str("build_date")] = str(__DATE__ " " __TIME__);
    v[str("cwd")] = working_directory();
    v[str("mac")] = get_mac_info();
    v[str("callstat")] = call_figures();
    v[str("packet_stat")] = str_format("Tx: %d Rx: %d", int(count_of(email_hooks.sip_packets_sent)),
                                       int(count_of(email_hooks.sip_packets_received)));
    v[str("email_stat")] = str_format("%d / %d", emails_sent, emails_dropped);
    v[str("wavstat")] = email_hooks.audio_stat ? email_hooks.audio_stat() : str_empty;
    v[str("sessions_stat")] = format_sessions_stat();
    email_header_list headers;
    str html;
    expand_email_template(html, load_email_template(str("email_performance.htm"), 0), v,
                          str("email_performance.htm"), headers);
    str subject = get_html_title(html);
    str name = read_setting("sys_name");
    if (!str_is_empty(name)) subject = str_format("%s: %s", name, subject);

    str boundary = make_mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part(body, str(html_content_type), encode_html_body(html), true);
    const str* pictures[] = {&load, &calls, &registered, &quality, &traffic};
    for (int i = 0; i < 5; i++) {
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_header(body, str("Content-Id"), str(picture_ids[i]));
        mime_add_part(body, str("image/bmp"), base64_encode(*pictures[i], 18), true);
    }
    mime_end_boundary(body, boundary);
    // The multipart itself is not encoded, its parts are.
    for (auto it = headers.begin(); it != headers.end();)
        it = str_equals_nocase_cstr(it->first, "Content-Transfer-Encoding") ? headers.erase(it)
                                                                            : std::next(it);
    email_set_header(str("Content-Type"),
                     str_format("multipart/related;boundary=\"%s\"", boundary), headers, true);
    email_set_header(str("Subject"), subject, headers, true);
    for (const str& field : split_to_list(recipients, ';')) {
        str display, address;
        if (!parse_email_address(str_trim(field, str(" \t\r\n")), display, address)) continue;
        str to = format_name_address(display, address);
        if (log_enabled(LOG_EMAIL, 6))
            log_add_message(LOG_EMAIL, 6, 0, str_format("Sending performance email to %s", to),
                            str_empty);
        send_email(0, sender, to, body, headers);
    }
}
