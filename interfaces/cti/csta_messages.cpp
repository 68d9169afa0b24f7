// CSTA framing, answer writers, request reading and device look-ups.
#include "interfaces/cti/csta_messages.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/xml.h"
#include "interfaces/cti/csta_namespaces.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

str csta_frame(const str& invoke_id, const str& xml) {
    int total = str_length(xml) + 8;
    if (total > csta_max_frame || str_length(invoke_id) != 4) return str();
    str frame = str_bytes(0, 0, (unsigned char)(total >> 8), (unsigned char)(total & 0xFF));
    str_append(frame, invoke_id);
    str_append(frame, xml);
    return frame;
}

str csta_invoke_id(const str& header) {
    if (str_length(header) < 8) return str("0000");
    return str_substr(header, 4, 4);
}

str csta_error_answer(const str& operation) {
    return str_format(CSTA_XML_DECLARATION "<CSTAErrorCode xmlns=\"" CSTA_NS323_ED4
                                           "\"><operation>%m</operation></CSTAErrorCode>",
                      operation);
}

str csta_invalid_session_answer(const str& header, const str& operation) {
    return csta_frame(csta_invoke_id(header), csta_error_answer(operation));
}

str csta_response_head(const char* name, bool empty) {
    return str_format(CSTA_XML_DECLARATION "<%S xmlns=\"" CSTA_NS323_ED4 "\"%S", name,
                      empty ? "/>" : ">");
}

str csta_error_reply(const str& header, const char* operation) {
    return csta_invalid_session_answer(header, str(operation));
}

str csta_response_reply(const str& header, const char* name) {
    return csta_frame(csta_invoke_id(header), csta_response_head(name, true));
}

bool csta_next_child(str& rest, str& name, str& content) {
    while (!str_is_empty(rest)) {
        rest = str_trim_left(rest, str_whitespace);
        if (str_is_empty(rest)) break;
        str piece = xml_take_element(rest);
        xml_node node(piece, 1);
        str element = xml_node_name(node);
        if (str_is_empty(element)) continue;
        int colon = str_find(element, str(":"));
        name = str_lower(colon < 0 ? element : str_from(element, colon + 1));
        content = xml_content(node);
        return true;
    }
    return false;
}

str csta_text(const str& raw) {
    return xml_unescape(raw);
}

str csta_read_raw(const str& content, const char* name) {
    str rest = content, child, value, found;
    while (csta_next_child(rest, child, value))
        if (str_equals_cstr(child, name)) found = value;
    return found;
}

str csta_read_element(const str& content, const char* name) {
    return csta_text(csta_read_raw(content, name));
}

int csta_device_account(const str& device) {
    if (str_find(device, str("@")) < 0) return 0;
    return find_account_by_address(device);
}

str csta_device_of(int account) {
    return get_account_address(account);
}

int32_t csta_find_connection(const str& call_id, const str& device) {
    if (str_is_empty(call_id)) return 0;
    int32_t call = find_row(cobjs, str("id"), call_id);
    if (call == 0) return 0;
    int account = csta_device_account(device);
    if (account == 0) return 0;
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        if (str_to_int(get(legs, leg, "ext")) == account) return leg;
    return 0;
}

int csta_ring_count(const str& seconds) {
    int s = str_to_int(seconds);
    if (s <= 0) return 0;
    return (s + 3) / 6;
}
