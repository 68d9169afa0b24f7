// Log, network status and diagnostic commands: the memory logs of the
// system and of a domain, DNS servers and host addresses, SIP packet
// counters, and the administrators' lists of registrations, MAC addresses,
// custom templates, CTI sessions, the DNS cache and any table column.
#include <set>

#include "accounts/account_lookup.h"
#include "accounts/pages/admin_lists.h"
#include "base/date_format.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/log_memory.h"
#include "base/mutex.h"
#include "net/dns_cache.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "store/settings_registry.h"
#include "web/commands/command_hooks.h"
#include "web/commands/page_commands.h"
#include "web/pages/ssi_frame.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

void write_log(ssi_call& call, bool domain_log) {
    str zone = domain_log ? get_domain_timezone(call.c.domain_id) : get_system_timezone();
    mutex_lock(log_mutex, "handle_ssi", 1);
    const memory_log& log = domain_log ? get_domain_log(call.c.domain_id) : get_log_entries();
    for (const log_entry& e : log.entries) {
        str local = format_local_time(uint32_t(e.time / 1000), zone);
        call.write(str_format("<p class=\"logText\">[%d]&nbsp;%s/%s/%s&nbsp;%s: %s</p>\r\n",
                              e.level, str_field(local, 0, ' '), str_field(local, 1, ' '),
                              str_field(local, 2, ' '), str_field(local, 3, ' '),
                              text_to_html(e.message)));
        if (!str_is_empty(e.extra))
            call.write(str_format("<p class=\"attachmentText\">%s</p>\r\n", text_to_html(e.extra)));
    }
    mutex_unlock(log_mutex, "handle_ssi", 2);
}

void write_dns_servers(ssi_call& call) {
    str out;
    for (const ip_adr& server : get_dns_servers()) {
        if (!str_is_empty(out)) str_append_char(out, ' ');
        str_append(out, print_ip_adr(server, false));
    }
    call.write(str_is_empty(out) ? str("No DNS Servers available") : out);
}

void write_host_addresses(ssi_call& call) {
    std::set<str, str_less_fn> addresses;
    for (auto& [name, address] : get_system_ip_addresses())
        addresses.insert(address);
    str out;
    for (const str& address : addresses) {
        if (!str_is_empty(out)) str_append_char(out, ' ');
        str_append(out, address);
    }
    call.write(str_is_empty(out) ? str("No IP address available in the routing table yet...")
                                 : out);
}

int low_bits(uint64_t (*counter)()) {
    return counter ? int(uint32_t(counter() & 0xffffffffu)) : 0;
}

int number_or(const str& word, int fallback) {
    return str_is_empty(word) ? fallback : str_to_int(word);
}

// The commands of administrators; false for any other session.
bool run_admin_command(ssi_call& call, const str& name) {
    if (is(name, "mac_list")) {
        if (!call.is_domain_admin()) return false;
        if (call.c.domain_id != 0) call.write(mac_list_rows(call.c.domain_id));
        return true;
    }
    bool known = is(name, "rlog") || is(name, "custom_templates_list") ||
                 is(name, "csta_session_list") || is(name, "get_column") || is(name, "reg_list") ||
                 is(name, "dns_cache");
    if (!known || !call.is_admin()) return false;
    if (is(name, "rlog")) {
        write_log(call, false);
    } else if (is(name, "custom_templates_list")) {
        call.write(custom_template_rows(!str_is_empty(call.word(1)), !str_is_empty(call.word(2)),
                                        call.c.domain_id, call.c.account_id,
                                        call.lookup(str("lang"))));
    } else if (is(name, "csta_session_list")) {
        if (page_hooks.csta_sessions_html) call.write(page_hooks.csta_sessions_html());
    } else if (is(name, "get_column")) {
        call.write(column_dump_rows(call.word(1), call.word(2), number_or(call.word(3), 1),
                                    number_or(call.word(4), 10)));
    } else if (is(name, "reg_list")) {
        call.write(registration_rows());
    } else {
        call.write(dns_cache_table());
    }
    return true;
}

}  // namespace

const char* const diagnostic_command_names[] = {
    "rlog",
    "dlog",
    "dns_servers",
    "pbx_server_ip",
    "packet_stat",
    "reset_ip_cache",
    "mac_list",
    "custom_templates_list",
    "csta_session_list",
    "get_column",
    "reg_list",
    "dns_cache",
    nullptr,
};

bool run_diagnostic_command(ssi_call& call) {
    const str& name = call.name;
    if (run_admin_command(call, name)) return true;
    if (is(name, "dlog")) {
        if (call.c.domain_id != 0) write_log(call, true);
    } else if (is(name, "dns_servers")) {
        write_dns_servers(call);
    } else if (is(name, "pbx_server_ip")) {
        write_host_addresses(call);
    } else if (is(name, "packet_stat")) {
        call.write(str_format("Tx: %d Rx: %d", low_bits(page_hooks.sip_packets_sent),
                              low_bits(page_hooks.sip_packets_received)));
    } else if (is(name, "reset_ip_cache")) {
        reset_ip_adr_cache();
    } else {
        return false;
    }
    return true;
}
