// Handlers of the system messages. Values are read unescaped, the first
// child of a name winning; numbers with str_to_int.
#include "link/control/handlers_system.h"

#include "base/log.h"
#include "base/time_text.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/ctrl_post.h"
#include "net/black_white.h"
#include "net/ip_address.h"
#include "net/plain_client.h"
#include "net/web_client.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

const int cseq_keep_seconds = 86400;

namespace {

void notify(int domain, const char* setting, const str& subject, const str& text,
            const str& attachment) {
    if (!ctrl_link_hooks.notify_admins) {
        ctrl_hook_missing("notify_admins");
        return;
    }
    ctrl_link_hooks.notify_admins(domain, find_setting(str(setting)), subject, text, attachment);
}

int setting_number(const char* name) {
    return str_to_int(ctrl_read_registry(find_setting(str(name))));
}

}  // namespace

void ctrl_on_trunk_status(const link_message& m) {
    str trunk, message, minor, report;
    message_field fields[] = {{"Trunk", &trunk}, {"Message", &message}, {"Minor", &minor},
                              {"Report", &report}};
    read_first_children(m, fields);
    if (!str_is_number(trunk)) return;
    int32_t t = str_to_int(trunk);
    if (t <= 0 || !row_exists(trunks, t)) return;
    str old = get(trunks, t, "status");
    // No change notice: the status must not echo back to the server half.
    set_cell(trunks, t, "status", message, true, false);
    set_cell(trunks, t, "minor", minor, true, false);
    str name = get(trunks, t, "name");
    log_format(LOG_TRUNK, 5, "Trunk %s: %s %s", name, message, minor);
    str mail = get(trunks, t, "send_email");
    bool on_change = str_equals_cstr(mail, "true") || str_equals_cstr(mail, "all");
    bool on_metrics = str_equals_cstr(mail, "metrics") || str_equals_cstr(mail, "all");
    int domain = str_to_int(get(trunks, t, "domain"));
    if (on_change && !str_is_empty(old) && !str_equals(old, message))
        notify(domain, "email_trunk_change", str_format("Status change on trunk %s", name),
               str_format("Trunk %s changed its status from %s to %s (%s).", name, old, message,
                          minor),
               str_empty);
    if (on_metrics && !str_is_empty(report))
        notify(domain, "email_trunk_change", str_format("Registration Metrics for trunk %s", name),
               report, str_empty);
}

void ctrl_on_admin_email(const link_message& message) {
    str type, domain, subject, body, attachment;
    message_field fields[] = {{"Type", &type},
                              {"Domain", &domain},
                              {"Subject", &subject},
                              {"Body", &body},
                              {"Attachment", &attachment}};
    read_first_children(message, fields);
    int setting = find_setting(type);
    // An unknown kind would read an empty setting, which means e-mail and SMS.
    if (setting >= setting_slots) {
        log_format(LOG_SOAP, 4, "AdminEmail: Unknown type %s, not sent", type);
        return;
    }
    count_timeout_notice(type);
    if (!ctrl_link_hooks.notify_admins) {
        ctrl_hook_missing("notify_admins");
        return;
    }
    ctrl_link_hooks.notify_admins(str_to_int(domain), setting, subject, body, attachment);
}

void ctrl_on_black_list_adr(const link_message& message) {
    str address, state, reason, body;
    message_field fields[] = {
        {"Adr", &address}, {"State", &state}, {"Reason", &reason}, {"Body", &body}};
    read_first_children(message, fields);
    if (!str_equals_nocase_cstr(state, "true")) return;
    adr_port source;
    adr_port_init(source, parse_ip_adr(address_host_part(address)),
                  str_to_int(address_port_part(address)));
    // Text that is no address reads as the all-zero address.
    if (str_is_empty(source.ip) || str_equals(source.ip, ip_any4) || str_equals(source.ip, ip_any6)) {
        log_format(LOG_SOAP, 4, "BlackListAdr: Cannot read address %s", address);
        return;
    }
    str ip = print_ip_adr(source.ip, false);
    int expires = setting_number("blacklist_expires");
    int minutes = (expires + 30) / 60;
    notify(0, "email_blacklist_ip", str_format("Address %s has been blacklisted", ip),
           str_format("The IP address %s has been blacklisted for %d minutes because there were "
                      "%d unsuccessful authentication attempts (%s).",
                      ip, minutes, setting_number("blacklist_attempts"),
                      str_is_empty(body) ? reason : body),
           str_empty);
    int prefix = str_length(source.ip) == 4 ? 32 : 128;
    if (source.port != 0) prefix += 16;
    int kind = str_to_int(reason);
    str where = source.port != 0 ? print_adr_port(source) : ip;
    log_format(LOG_GENERAL, 3, "Address %s blocked for %d minutes (service kind %d)", where,
               minutes, kind);
    int32_t row = new_row(accesslist, true);
    if (row) {
        set_cell(accesslist, row, "adr", where, false, false);
        set_cell(accesslist, row, "mask", str_from_int(prefix), false, false);
        set_cell(accesslist, row, "type", str("false"), false, false);
        set_cell(accesslist, row, "reason", str_from_int(kind), false, false);
        // The end of the block as a time text. A row with a time is a
        // block of its own day: start-up does not load it back as a
        // permanent entry.
        time_ms end = time_ms_now();
        time_ms_add_seconds(end, expires > 0 ? expires : 0);
        set_cell(accesslist, row, "expires", time_ms_format(end), false, false);
        write_row(accesslist, row, false);
    }
    bw_add_source(source, prefix, false, kind);
}

void ctrl_expire_address_blocks(time_ms now) {
    int expires = setting_number("blacklist_expires");
    for (int32_t row = first(accesslist), next; row; row = next) {
        next = next_row(accesslist, row);
        str text = get(accesslist, row, "expires");
        if (str_is_empty(text)) continue;
        time_ms end = time_ms_parse(text);
        // Rows of earlier versions hold the start of the block in whole
        // seconds, without the dot of a time text.
        if (!str_contains_char(text, '.')) time_ms_add_seconds(end, expires > 0 ? expires : 0);
        if (time_ms_lt(now, end)) continue;
        str adr = get(accesslist, row, "adr");
        adr_port source;
        adr_port_init(source, parse_ip_adr(address_host_part(adr)),
                      str_to_int(address_port_part(adr)));
        // A provisioning trust leaves a block of the same address alone.
        if (str_to_int(get(accesslist, row, "reason")) == bw_kind_provisioning) {
            bw_sub_kind(source, bw_kind_provisioning);
            log_format(LOG_GENERAL, 5, "Provisioning trust of address %s ended", adr);
        } else {
            bw_sub_source(source, str_to_int(get(accesslist, row, "mask")));
            log_format(LOG_GENERAL, 3, "Block of address %s ended", adr);
        }
        delete_row(accesslist, row);
    }
}

void ctrl_on_dns_response(const link_message& message) {
    str address, result, type, argument;
    message_field fields[] = {
        {"Adr", &address}, {"Result", &result}, {"Type", &type}, {"Arg", &argument}};
    read_first_children(message, fields);
    // "wc " + web queue key, "pc " + connection key, "email " + server,
    // "imap " + id.
    int blank = str_find(argument, str(" "));
    if (blank < 0) return;
    str word = str_left(argument, blank);
    str key = str_from(argument, blank + 1);
    if (str_equals_cstr(word, "wc")) {
        auto q = web_queues.find(key);
        if (q != web_queues.end()) web_on_dns_response(q->second, type, address, result);
    } else if (str_equals_cstr(word, "pc")) {
        auto c = plain_connections.find(key);
        if (c != plain_connections.end()) plain_on_dns_response(c->second, type, address, result);
    } else if (str_equals_cstr(word, "email") || str_equals_cstr(word, "imap")) {
        if (ctrl_link_hooks.mail_dns_answer)
            ctrl_link_hooks.mail_dns_answer(argument, type, address, result);
        else
            ctrl_hook_missing("mail_dns_answer");
    }
}

void ctrl_on_rejected_certificate(const link_message& message) {
    str subject, type, certificate;
    message_field fields[] = {
        {"Subject", &subject}, {"Type", &type}, {"Certificate", &certificate}};
    read_first_children(message, fields);
    if (!str_equals_cstr(type, "rc") && !str_equals_cstr(type, "rs")) return;
    if (find_row(certificates, str("subject"), subject, str("type"), type)) return;
    int32_t row = new_row(certificates, true);
    if (!row) return;
    set_cell(certificates, row, "subject", subject, false, false);
    set_cell(certificates, row, "public", certificate, false, false);
    set_cell(certificates, row, "type", type, false, false);
    write_row(certificates, row, false);
    log_format(LOG_TLS, 4, "Rejected certificate %s kept for approval", subject);
}

void ctrl_on_cseq_set(const link_message& message) {
    str call_id, tag, number;
    message_field fields[] = {{"CallId", &call_id}, {"Tag", &tag}, {"Number", &number}};
    read_first_children(message, fields);
    if (str_is_empty(call_id)) return;
    int32_t row = find_row(cseqs, str("i"), call_id, str("t"), tag);
    if (!row) {
        // Kept in memory until its cells are set: one row file per event.
        row = new_row(cseqs, false);
        if (!row) return;
        set_cell(cseqs, row, "i", call_id, false, false);
        set_cell(cseqs, row, "t", tag, false, false);
    }
    set_cell(cseqs, row, "n", str_from_unsigned(str_to_unsigned(number)), false, false);
    set_cell(cseqs, row, "e", time_ms_format(time_ms_now() + time_ms(cseq_keep_seconds) * 1000),
             false, false);
    write_row(cseqs, row, false);
}

void ctrl_on_cseq_delete(const link_message& message) {
    str call_id, tag;
    message_field fields[] = {{"CallId", &call_id}, {"Tag", &tag}};
    read_first_children(message, fields);
    if (str_is_empty(call_id)) return;
    delete_rows(cseqs, str("i"), call_id, str("t"), tag);
}
