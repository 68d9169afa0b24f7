// Handlers of the registrar's server-bound messages. Children are taken in
// document order by local name; a repeated child overwrites the earlier one
// unless it is a list.
#include "sip/registrar/registrar_soap.h"

#include <map>
#include <set>

#include "base/log.h"
#include "base/mutex.h"
#include "base/xml.h"
#include "link/common/link_message.h"
#include "link/server_dispatch.h"
#include "names/char_classes.h"
#include "net/run_locks.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/registrar/registrar_send.h"
#include "sip/transport/sip_connection.h"

namespace {

// The children by local name, the last of a name winning, unescaped.
str child(const link_message& message, const char* name) {
    return last_child_text(message, name);
}

// The dialog that the CallID child names; none logs the line (with the
// Call-ID for a "%s").
registrar_dialog* named_dialog(const link_message& message, int category, int level,
                               const char* missing) {
    str call_id = child(message, "CallID");
    registrar_dialog* d = find_registrar_dialog(call_id);
    if (!d) log_format(category, level, missing, call_id);
    return d;
}

}  // namespace

void soap_register_policy_set(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_register_policy_set", 1);
    registrar_dialog* d = named_dialog(message, LOG_SIP, 4, "SetRegisterPolicy: Call-ID not found");
    if (!d) return;
    set_register_policy(*d, str_equals_cstr(child(message, "Found"), "true"),
                        uint32_t(str_to_int(child(message, "Domain"))), child(message, "Trusted"),
                        child(message, "Realm"), child(message, "Username"),
                        child(message, "Password"));
}

void soap_register_response(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_register_response", 1);
    registrar_dialog* d =
        named_dialog(message, LOG_SOAP, 7, "RegisterResponse: Can't find Call-ID %s");
    if (!d) return;
    register_response(
        *d, str_to_unsigned(child(message, "CSeq")),
        find_last_child(message, "Code") >= 0 ? str_to_int(child(message, "Code")) : 200,
        child(message, "Explanation"), str_to_int(child(message, "Expires")));
}

void soap_send_notify(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_send_notify", 1);
    registrar_dialog* d = named_dialog(message, LOG_GENERAL, 8, "Did not find call-id %s");
    if (!d) return;
    notify_registrar_dialog(*d, child(message, "Event"), child(message, "Type"),
                            child(message, "Body"));
}

void soap_send_message(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_send_message", 1);
    std::set<str, str_less_fn> ids;
    for (int i = 0; i < message.child_count; i++)
        if (link_child_is(message, i, "ID")) ids.insert(link_child_text(message, i));
    // An OtherHeader's name is an item of its start tag, which the record
    // does not keep: those children are walked here.
    std::map<str, str, str_less_fn> headers;
    str rest = link_content(message);
    for (;;) {
        rest = str_trim_left(rest, str_whitespace);
        if (str_is_empty(rest)) break;
        xml_node node(xml_take_element(rest), 0);
        if (!str_equals_cstr(strip_xml_prefix(node.name), "OtherHeader")) continue;
        str header_name = trim_blanks(xml_attribute(node, str("name")));
        if (!str_is_empty(header_name)) headers[header_name] = xml_unescape(xml_content(node));
    }
    str method = child(message, "Method"), to = child(message, "To");
    str from = child(message, "From"), call_id = child(message, "CallID");
    str type = child(message, "Type"), body = child(message, "Body");
    for (const str& id : ids) {
        registrar_dialog* d = find_registrar_dialog(id);
        if (!d) {
            log_format(LOG_GENERAL, 8, "Send Message: Did not find call-id %s", id);
            continue;
        }
        request_to_registrar_dialog(*d, method, to, from, call_id, type, body, headers);
    }
}

void soap_set_password(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_set_password", 1);
    set_registrar_password(child(message, "ID"), child(message, "Password"));
}
