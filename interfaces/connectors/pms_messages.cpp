// The hotel link's frames, header, fields and messages.
#include "interfaces/connectors/pms_messages.h"

#include "base/format.h"
#include "base/log.h"
#include "interfaces/connectors/pms_handling.h"
#include "interfaces/connectors/pms_links.h"
#include "net/tcp.h"

namespace {

const char stx = 0x02, etx = 0x03;

const char* const message_kinds[] = {"voice", "text", "fax", "package"};
const char* const room_states[] = {"Unknown",
                                   "room_cleaned",
                                   "cleaning_required",
                                   "cleaning_in_progress",
                                   "inspection_required",
                                   "maintenance_required",
                                   "out_of_order",
                                   "pick_up",
                                   "passed_inspection",
                                   "failed_inspection",
                                   "cleaning_skipped"};
const char* const languages[] = {"en", "sp", "fr", "it", "jp", "de"};
const char* const classes_of_service[] = {"All Allowed", "All Restricted", "Toll Restricted",
                                          "Local Only", "Internal Only"};
const char* const dnd_states[] = {"false", "true"};
const char* const inhibits[] = {"allowed", "disallowed"};
const char* const read_states[] = {"marked_read", "marked_unread"};
const char* const vip_states[] = {"Not a VIP", "VIP"};

template <int N>
constexpr pms_enumeration table_of(const char* const (&texts)[N], int fallback) {
    return pms_enumeration{texts, N, fallback};
}

int sequence = 0;

// The decimal value of the bytes, 0 when they hold no digits.
int number_at(const str& text, int from, int length) {
    return str_to_int(str_substr(text, from, length));
}

}  // namespace

bool pms_log_enabled() {
    return log_enabled(LOG_WEBSERVER, 8);
}
void pms_log(const str& line) {
    log_add_message(LOG_WEBSERVER, 8, 0, line, str_empty);
}

const pms_enumeration pms_message_kind = table_of(message_kinds, 0);
const pms_enumeration pms_room_status = table_of(room_states, 5);
const pms_enumeration pms_language = table_of(languages, 0);
const pms_enumeration pms_class_of_service = table_of(classes_of_service, 0);
const pms_enumeration pms_dnd_state = table_of(dnd_states, 0);
const pms_enumeration pms_inhibit = table_of(inhibits, 0);
const pms_enumeration pms_read_state = table_of(read_states, 0);
const pms_enumeration pms_vip_status = table_of(vip_states, 0);

int pms_number_check(const pms_enumeration& e, int number) {
    return number >= 0 && number < e.count ? number : e.fallback;
}
int pms_set_from_number(const pms_enumeration& e, int number) {
    return pms_number_check(e, number);
}
int pms_index_of_text(const pms_enumeration& e, const str& text) {
    for (int i = 0; i < e.count; i++)
        if (str_equals_cstr(text, e.texts[i])) return i;
    return e.fallback;
}
int pms_set_from_text(const pms_enumeration& e, const str& text) {
    return pms_index_of_text(e, text);
}
str pms_text(const pms_enumeration& e, int value) {
    return str(e.texts[pms_number_check(e, value)]);
}

int pms_next_sequence() {
    sequence = sequence > 9998 ? 1 : sequence + 1;
    return sequence;
}

str pms_header(const pms_link& link, int type, int first, int second) {
    str dmm = link.dmm;
    if (str_length(dmm) != 3) {
        if (pms_log_enabled())
            pms_log(str_format("UHLL: DMM should be three characters. DMM = %s. Assigning 'rln'.",
                               dmm));
        dmm = str("rln");
    }
    return str_format("%02d%s00%04d%04d", type, dmm, first, second);
}

str pms_encode_field(int number, const str& value) {
    str v = str_length(value) > 999 ? str_left(value, 999) : value;
    return str_format("%03d%03d%s", number, str_length(v), v);
}

bool pms_decode_field(str& list, int& number, str& value) {
    number = 0;
    str_clear(value);
    if (str_length(list) < 6) {
        str_clear(list);
        return false;
    }
    number = number_at(list, 0, 3);
    int length = number_at(list, 3, 3);
    if (length < 0 || 6 + length > str_length(list)) {
        str_clear(list);
        return false;
    }
    value = str_substr(list, 6, length);
    list = str_from(list, 6 + length);
    return true;
}

std::map<int, str> pms_fields(const str& list) {
    std::map<int, str> fields;
    str rest = list, value;
    int number;
    while (pms_decode_field(rest, number, value))
        fields[number] = value;
    return fields;
}

unsigned char pms_check_byte(const str& text) {
    unsigned char check = static_cast<unsigned char>(etx);
    for (int i = 0; i < str_length(text); i++)
        check =
            static_cast<unsigned char>(check ^ static_cast<unsigned char>(str_char_at(text, i)));
    return check;
}

str pms_frame(const str& text) {
    str frame;
    str_append_char(frame, stx);
    str_append(frame, text);
    str_append_char(frame, etx);
    str_append_char(frame, static_cast<char>(pms_check_byte(text)));
    return frame;
}

pms_scan pms_next_frame(str& buffer, str& text) {
    int n = str_length(buffer), start = -1, end = -1;
    const char* bytes = str_data(buffer);
    for (int i = 0; i < n && end < 0; i++) {
        if (bytes[i] == stx)
            start = i + 1;
        else if (bytes[i] == etx && start >= 0)
            end = i;
    }
    if (start < 0) {
        // Nothing but bytes outside a frame.
        str_clear(buffer);
        return pms_scan::none;
    }
    if (end < 0 || end + 1 >= n) {
        // Unfinished, or the check byte is still to come: keep it from its STX.
        if (start > 1) buffer = str_from(buffer, start - 1);
        return pms_scan::none;
    }
    text = str_substr(buffer, start, end - start);
    unsigned char check = static_cast<unsigned char>(bytes[end + 1]);
    buffer = str_from(buffer, end + 2);
    if (check != pms_check_byte(text)) {
        str_clear(text);
        return pms_scan::bad_check;
    }
    return pms_scan::frame;
}

bool pms_bound_buffer(str& buffer) {
    int n = str_length(buffer);
    if (n <= pms_buffer_limit) return false;
    const char* bytes = str_data(buffer);
    for (int i = n - pms_buffer_limit; i < n; i++)
        if (bytes[i] == stx) {
            buffer = str_from(buffer, i);
            return true;
        }
    str_clear(buffer);
    return true;
}

bool pms_send(pms_link& link, const str& text) {
    if (pms_log_enabled()) pms_log(str_format("UHLL: Putting %s on the cable", text));
    return pms_queue_frame(link, pms_frame(text));
}

void pms_receive_message(pms_link& link, const str& text) {
    int type = number_at(text, 0, 2);
    if (type == 45 || type == 46) return;
    int first = number_at(text, 7, 4), second = number_at(text, 11, 4);
    pms_send(link, pms_header(link, 45, first, second));
    if (!pms_handle_message(type, str_from(text, 15), link.domain) && pms_log_enabled())
        pms_log(str("UHLL: Unknown message type"));
}

bool pms_send_room_status(pms_link& link, const str& station, const str& status) {
    return pms_send(link, pms_header(link, 17, pms_next_sequence(), 9999) +
                              pms_encode_field(174, station) + pms_encode_field(144, status));
}

bool pms_send_dnd(pms_link& link, const str& station, const str& state) {
    return pms_send(link, pms_header(link, 19, pms_next_sequence(), 9999) +
                              pms_encode_field(174, station) + pms_encode_field(175, station) +
                              pms_encode_field(144, state));
}

bool pms_send_call_record(pms_link& link, const str& remote, const str& charge, const str& station,
                          const str& date, const str& time, const str& duration) {
    str text = pms_header(link, 67, pms_next_sequence(), 9999) + pms_encode_field(25, remote);
    if (!str_is_empty(charge)) str_append(text, pms_encode_field(149, charge));
    str_append(text, pms_encode_field(174, station));
    str_append(text, pms_encode_field(196, date));
    str_append(text, pms_encode_field(197, time));
    str_append(text, pms_encode_field(198, duration));
    return pms_send(link, text);
}
