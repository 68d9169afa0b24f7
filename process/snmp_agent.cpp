// The SNMP agent. A request is SEQUENCE { INTEGER 0, OCTET STRING community,
// GetRequest-PDU [A0] { request-id, error-status, error-index, SEQUENCE OF
// VarBind { OBJECT IDENTIFIER, NULL } } }; the answer is the same shape with
// GetResponse-PDU [A2] and INTEGER values. Lengths may take the long form in
// both directions, so an answer of any size is well formed.
#include "process/snmp_agent.h"

#include "base/encoding.h"
#include "base/log.h"
#include "base/memory_stats.h"
#include "base/random.h"
#include "calls/call_figures.h"
#include "interfaces/mail_queue.h"
#include "link/control/ctrl_post.h"
#include "net/ip_address.h"
#include "net/udp.h"
#include "process/neighbour_calls.h"
#include "process/startup.h"
#include "sip/rtp_thread.h"
#include "sip/sip_figures.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

void log_ignored(const char* text, const str& packet) {
    if (!log_enabled(LOG_SNMP, 5)) return;
    str extra = log_enabled(LOG_SNMP, 9) ? hex_encode(packet, false) : str_empty;
    log_add_message(LOG_SNMP, 5, 0, str(text), extra);
}

void log_malformed(const adr_port& source) {
    log_format(LOG_SNMP, 5, "SNMP: Malformed packet from %s (packet ignored)",
               print_adr_port(source));
}

int32_t low_32(uint64_t value) {
    return int32_t(uint32_t(value));
}

str community_setting() {
    return ctrl_read_registry(find_setting(str("ip_snmp_community")));
}

// The value of an object without a trunk number.
bool object_value(unsigned object, int32_t& value) {
    switch (object) {
        case 1: value = count_rows(cobjs); return true;
        case 2: value = count_rows(registrations); return true;
        case 3: value = count_rows(messages); return true;
        case 4: value = low_32(calls_unconnected()); return true;
        case 5: value = low_32(calls_connected()); return true;
        case 6: {
            int load = 0, port = 0;
            get_rtp_load(load, port);
            value = load;
            return true;
        }
        case 7: value = emails_sent; return true;
        case 8: value = emails_dropped; return true;
        case 9: value = 0; return true;
        case 10: value = low_32(sip_packets_received_count()); return true;
        case 11: value = low_32(sip_packets_sent_count()); return true;
        case 12: value = int32_t(get_str_pool_bytes()); return true;
        case 13: value = count_rows(legs); return true;
        case 16: value = int32_t(time_ns_diff_seconds(time_ns_now(), start_time)); return true;
        case 17: value = low_32(rtp_timeout_notices()); return true;
        case 18: value = low_32(call_timeout_notices()); return true;
        case 19: value = count(registrations, str("event"), str_empty); return true;
        default: return false;
    }
}

}  // namespace

bool ber_take(str& data, ber_element& out) {
    int n = str_length(data);
    if (n < 2) return false;
    unsigned char tag = str_char_at(data, 0);
    if ((tag & 0x1F) == 0x1F) return false;
    int at = 2;
    int64_t length = str_char_at(data, 1);
    if (length & 0x80) {
        int bytes = int(length & 0x7F);
        if (bytes == 0 || bytes > 4 || n < 2 + bytes) return false;
        length = 0;
        for (int i = 0; i < bytes; i++)
            length = (length << 8) | str_char_at(data, 2 + i);
        at += bytes;
    }
    if (length > n - at) return false;
    out.tag = tag;
    out.content = str_substr(data, at, int(length));
    out.whole = str_left(data, at + int(length));
    data = str_from(data, at + int(length));
    return true;
}

str ber_encode(unsigned char tag, const str& content) {
    uint32_t length = uint32_t(str_length(content));
    str out;
    str_append_char(out, tag);
    if (length < 128) {
        str_append_char(out, (unsigned char)length);
    } else {
        int bytes = length < 0x100 ? 1 : length < 0x10000 ? 2 : length < 0x1000000 ? 3 : 4;
        str_append_char(out, (unsigned char)(0x80 | bytes));
        for (int i = bytes - 1; i >= 0; i--)
            str_append_char(out, (unsigned char)(length >> (8 * i)));
    }
    str_append(out, content);
    return out;
}

unsigned snmp_take_subid(str& bytes) {
    uint64_t value = 0;
    int i = 0, n = str_length(bytes);
    while (i < n) {
        unsigned char b = str_char_at(bytes, i++);
        if (value <= 0xFFFFFFFFu) value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    bytes = str_from(bytes, i);
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : unsigned(value);
}

void snmp_encode_integer(str& out, int32_t value) {
    unsigned char bytes[4];
    int n = 0;
    int64_t v = value;
    bytes[3 - n++] = (unsigned char)(v & 0xFF);
    while (v >= 128 || v < -128) {
        v >>= 8;
        bytes[3 - n++] = (unsigned char)(v & 0xFF);
    }
    str_append_bytes(out, bytes + 4 - n, n);
}

void snmp_add_integer_varbind(str& varbinds, const str& oid_element, int32_t value) {
    str integer;
    snmp_encode_integer(integer, value);
    str_append(varbinds, ber_encode(0x30, oid_element + ber_encode(0x02, integer)));
}

bool snmp_answer_oid(const str& oid_element, str& varbinds) {
    str rest = oid_element;
    ber_element oid;
    if (!ber_take(rest, oid) || oid.tag != 0x06) return false;
    str ids = oid.content;
    const unsigned prefix[] = {43, 6, 1, 4, 1, snmp_enterprise, 1};
    for (unsigned expected : prefix)
        if (str_is_empty(ids) || snmp_take_subid(ids) != expected) return false;
    unsigned object = snmp_take_subid(ids);
    if (object > 19) return false;
    if (object == 0) {
        log_format(LOG_SNMP, 8, "SNMP: Unknown ID %d", 0);
        return true;
    }
    int32_t value = 0;
    if (object == 14 || object == 15) {
        unsigned trunk = snmp_take_subid(ids);
        int32_t id = trunk > unsigned(max_row_id) ? 0 : int32_t(trunk);
        if (id == 0 || !row_exists(trunks, id)) {
            log_format(LOG_SNMP, 8, "SNMP: Invalid trunk %u for SNMP id %d", trunk, int(object));
            return false;
        }
        if (object == 14) {
            value = count(legs, str("trunk"), str_from_int(id));
        } else {
            if (!str_equals_cstr(get(trunks, id, "type"), trunk_type_register)) {
                log_format(LOG_SNMP, 8, "SNMP: Invalid trunk type for SNMP id %d", int(object));
                return false;
            }
            value = str_to_int(get(trunks, id, "status"));
        }
    } else if (!object_value(object, value)) {
        return false;
    }
    snmp_add_integer_varbind(varbinds, oid.whole, value);
    return true;
}

void handle_snmp_packet(UDP& socket, const str& packet, const adr_port& source) {
    str trusted = str_trim(ctrl_read_registry(find_setting(str("snmp_trusted_ip"))), str_whitespace);
    if (!ip_in_list(source.ip, trusted)) {
        log_format(LOG_SNMP, 5, "SNMP: Received packet from non-trusted source %s",
                   print_adr_port(source));
        return;
    }
    if (str_is_empty(packet)) return;
    if (str_char_at(packet, 0) != 0x30) {
        log_format(LOG_SNMP, 5, "SNMP: Not a SNMP PDU (packet ignored)");
        return;
    }
    str rest = packet;
    ber_element message, version, community, pdu;
    if (!ber_take(rest, message)) return log_malformed(source);
    rest = message.content;
    if (!ber_take(rest, version) || !ber_take(rest, community)) return log_malformed(source);
    str configured = community_setting();
    if (version.tag != 0x02 || !str_equals(version.content, str_nul) || community.tag != 0x04 ||
        str_is_empty(configured) || !str_equals(community.content, configured)) {
        log_format(LOG_SNMP, 5,
                   "SNMP: Expecting SNMPv1 request with the configured community (packet ignored)");
        return;
    }
    if (!ber_take(rest, pdu)) return log_malformed(source);
    if (pdu.tag != 0xA0) return log_ignored("SNMP: Expecting GET (packet ignored)", packet);
    ber_element request_id, error_status, error_index, bindings;
    str fields = pdu.content;
    if (!ber_take(fields, request_id) || !ber_take(fields, error_status) ||
        !ber_take(fields, error_index) || !ber_take(fields, bindings) || bindings.tag != 0x30)
        return log_malformed(source);
    str answers;
    str items = bindings.content;
    while (!str_is_empty(items)) {
        ber_element item;
        if (!ber_take(items, item)) return log_malformed(source);
        if (item.tag != 0x30) continue;
        str inside = item.content;
        ber_element oid;
        if (!ber_take(inside, oid)) return log_malformed(source);
        if (!snmp_answer_oid(oid.whole, answers))
            log_format(LOG_SNMP, 8, "SNMP: Received unknown object identifier %s",
                       hex_encode(oid.whole, false));
    }
    str zero = str_bytes(0x02, 0x01, 0x00);
    str response = request_id.whole + zero + zero + ber_encode(0x30, answers);
    str answer = ber_encode(0x30, version.whole + community.whole + ber_encode(0xA2, response));
    set_destination(socket, source);
    send_udp(socket, answer);
}

void ensure_snmp_community() {
    int slot = find_setting(str("ip_snmp_community"));
    if (slot >= setting_slots || !str_is_empty(ctrl_read_registry(slot))) return;
    ctrl_write_registry(slot, random_token(16), true);
    log_format(LOG_SNMP, 1, "SNMP: A random community was set");
}
