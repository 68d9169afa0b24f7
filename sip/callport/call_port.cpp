// The call-port table, its Call-ID map with round-robin allocation, the
// lookup by Call-ID and tag, and the rows of the status page.
#include "sip/callport/call_port.h"

#include <map>
#include <memory>

#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_life.h"
#include "sip/transaction/cseq_store.h"

call_port_hook_table call_port_hooks = {};

namespace {

// The records are built once and reused call after call, never freed.
call_port* table() {
    static call_port* ports = new call_port[call_port_count];
    return ports;
}

// Call-ID to port number; one Call-ID can name several ports (a call the
// system sends to itself), kept in the order they were listed.
std::multimap<str, int, str_less_fn> call_id_map;
int next_slot = 0;

}  // namespace

media_file_hook_table media_file_hooks = {};

void reset_jitter_buffer(jitter_buffer& b) {
    b.audio_mode = 1;
    b.source_port = -1;
    b.source_kind = -1;
    b.read_index = 0;
    b.write_index = 0;
}

int jitter_buffer_fill(const jitter_buffer& b) {
    int fill = b.write_index - b.read_index;
    return fill < 0 ? fill + jitter_buffer::slots : fill;
}

str take_detected_digits(dtmf_detector& d) {
    str digits = d.digits;
    d.digits = str();
    return digits;
}

void reset_tone_detector(tone_detector& d, int threshold, int repeat_count) {
    d = tone_detector();
    d.threshold = threshold;
    d.repeat_count = repeat_count;
}

call_port& get_call_port(int number) {
    return table()[number];
}

digest_client_state* call_port_client_state(int number) {
    return is_port_number(number) ? &get_call_port(number).auth : nullptr;
}

// The sockets open when the port's first message goes out.
int call_port_media_port(int number) {
    if (!is_port_number(number) || is_port_free(get_call_port(number))) return 0;
    call_port& port = get_call_port(number);
    allocate_ports(port);
    return int(port.rtp_port);
}

void build_call_ports() {
    table();
}

int call_port_map_size() {
    mutex_must_own(srv_run_mutex, "call_port_map_size", 1);
    return int(call_id_map.size());
}

void listed_ports(std::vector<int>& out) {
    out.clear();
    for (const auto& entry : call_id_map)
        out.push_back(entry.second);
}

int find_port(const str& call_id, const str& from_tag, const str& to_tag) {
    mutex_must_own(srv_run_mutex, "find_port", 1);
    auto range = call_id_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        int number = it->second;
        if (!is_port_number(number)) continue;
        call_port& port = get_call_port(number);
        if (!str_is_empty(from_tag) && str_equals(from_tag, sip_address_get_tag(port.from)))
            return number;
        if (!str_is_empty(to_tag) && str_equals(to_tag, sip_address_get_tag(port.to)))
            return number;
    }
    return -1;
}

int first_port_of_call_id(const str& call_id) {
    mutex_must_own(srv_run_mutex, "first_port_of_call_id", 1);
    auto it = call_id_map.find(call_id);
    return it == call_id_map.end() ? -1 : it->second;
}

bool is_outgoing_call_id(const str& call_id) {
    for (int n = 0; n < call_port_count; n++) {
        const call_port& port = get_call_port(n);
        if (!is_port_free(port) && !port.incoming && str_equals(port.call_id, call_id)) return true;
    }
    return false;
}

int allocate_call_port(const str& call_id, const str& local_tag) {
    mutex_must_own(srv_run_mutex, "allocate_call_port", 1);
    for (int attempt = 0; attempt < call_port_count; attempt++) {
        int candidate = next_slot;
        next_slot = (next_slot + 1) % call_port_count;
        call_port& port = get_call_port(candidate);
        if (!is_port_free(port)) continue;
        const str* listed = nullptr;
        for (const auto& [id, number] : call_id_map)
            if (number == candidate) {
                listed = &id;
                break;
            }
        if (listed) {
            if (log_enabled(LOG_MEDIA, 0))
                log_add_message(LOG_MEDIA, 0, 0,
                                str_format("Port %d: Slot seems to be empty, but Call-ID %s ist "
                                           "still listed (%d ports active)",
                                           candidate, *listed, int(call_id_map.size())),
                                str_empty);
            continue;
        }
        call_id_map.emplace(call_id, candidate);
        port.number = candidate;
        // Set-up sets it again; a port erased before it still leaves the map.
        port.call_id = call_id;
        cseq_create(call_id, local_tag, false);
        log_format(LOG_MEDIA, 6, "Port %d: Allocating port for SIP Call-ID %s", candidate, call_id);
        return candidate;
    }
    return -1;
}

void unlist_call_port(const str& call_id, int number) {
    mutex_must_own(srv_run_mutex, "unlist_call_port", 1);
    auto range = call_id_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == number) {
            call_id_map.erase(it);
            return;
        }
}

void clear_call_id_map() {
    mutex_must_own(srv_run_mutex, "clear_call_id_map", 1);
    call_id_map.clear();
}

str call_port_status_rows(const str& page_address) {
    mutex_must_own(srv_run_mutex, "call_port_status_rows", 1);
    str out = str_format("<tr><td class=\"cText\">Number of Call Ports in use</td>"
                         "<td class=\"cText\">%d</td></tr>",
                         int(call_id_map.size()));
    str_append_cstr(out, "<tr><td colspan=\"2\"><table class=\"cText\">");
    for (int number = 0; number < call_port_count; number++) {
        const call_port& port = get_call_port(number);
        if (port.number != number) continue;
        // The Call-ID, the cause and the codec name come from peers: escaped.
        str_append(out,
                   str_format("<tr><td class=\"cText\">%d</td><td>%S</td><td>%m</td><td>%d</td>"
                              "<td>%m</td><td>%m</td>                             <td><a "
                              "href=\"%m?clear_callport=true&port=%d\" onclick=\"return "
                              "confirm_clear();\"><img src=\"img/delete.gif\"></a></td></tr>",
                              number, port.cleanup_started ? "Disconnected" : "Active",
                              port.disconnect_cause, port.state_code, send_codec_name(port),
                              port.call_id, page_address, number));
    }
    str_append_cstr(out, "</table></td></tr>");
    return out;
}

void set_other_port(call_port& port, int other) {
    if (is_port_number(other)) port.other_port = other;
}

str send_codec_name(const call_port& port) {
    if (port.send_codec < 0 || !call_port_hooks.codec_name) return str();
    return call_port_hooks.codec_name(port.send_codec);
}

int linear_ring_fill(const call_port& port) {
    int fill = port.linear_ring_write - port.linear_ring_read;
    return fill < 0 ? fill + linear_ring_slots : fill;
}

void port_log(const call_port& port, int category, int level, const str& text) {
    bool system = log_enabled(category, level);
    int domain = int(port.log_domain);
    bool in_domain = domain > 0 && log_enabled_domain(category, level, domain);
    if (!system && !in_domain) return;
    str line = str_format("Port %d: %s", port.number, text);
    if (system) log_add_message(category, level, 0, line, str_empty);
    if (in_domain) log_add_message(category, level, domain, line, str_empty);
}
