// Handlers of the registrar's server-bound messages. Children are taken in
// document order by local name; a repeated child overwrites the earlier one
// unless it is a list.
#include "sip/registrar/registrar_soap.h"

#include <map>
#include <set>

#include "base/log.h"
#include "base/mutex.h"
#include "base/xml.h"
#include "link/server_dispatch.h"
#include "net/run_locks.h"
#include "names/char_classes.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/registrar/registrar_send.h"
#include "sip/transport/sip_connection.h"

namespace {

// The children of an element as unescaped texts by local name, the last of
// a name winning.
std::map<str, str, str_less_fn> read_children(const str& content) {
    std::map<str, str, str_less_fn> out;
    str rest = content, name, inner;
    while (take_child_element(rest, name, inner))
        out[name] = xml_unescape(inner);
    return out;
}

str child(const std::map<str, str, str_less_fn>& children, const char* name) {
    auto it = children.find(str(name));
    return it == children.end() ? str() : it->second;
}

// The dialog that the CallID child names; none logs the line (with the
// Call-ID for a "%s").
registrar_dialog* named_dialog(const std::map<str, str, str_less_fn>& children, int category,
                               int level, const char* missing) {
    str call_id = child(children, "CallID");
    registrar_dialog* d = find_registrar_dialog(call_id);
    if (!d) log_format(category, level, missing, call_id);
    return d;
}

}  // namespace

void soap_register_policy_set(const str& content) {
    mutex_must_own(srv_run_mutex, "soap_register_policy_set", 1);
    auto c = read_children(content);
    registrar_dialog* d = named_dialog(c, LOG_SIP, 4, "SetRegisterPolicy: Call-ID not found");
    if (!d) return;
    set_register_policy(*d, str_equals_cstr(child(c, "Found"), "true"),
                        uint32_t(str_to_int(child(c, "Domain"))), child(c, "Trusted"),
                        child(c, "Realm"), child(c, "Username"), child(c, "Password"));
}

void soap_register_response(const str& content) {
    mutex_must_own(srv_run_mutex, "soap_register_response", 1);
    auto c = read_children(content);
    registrar_dialog* d = named_dialog(c, LOG_SOAP, 7, "RegisterResponse: Can't find Call-ID %s");
    if (!d) return;
    register_response(*d, str_to_unsigned(child(c, "CSeq")),
                      c.count(str("Code")) ? str_to_int(child(c, "Code")) : 200, child(c, "Explanation"),
                      str_to_int(child(c, "Expires")));
}

void soap_send_notify(const str& content) {
    mutex_must_own(srv_run_mutex, "soap_send_notify", 1);
    auto c = read_children(content);
    registrar_dialog* d = named_dialog(c, LOG_GENERAL, 8, "Did not find call-id %s");
    if (!d) return;
    notify_registrar_dialog(*d, child(c, "Event"), child(c, "Type"), child(c, "Body"));
}

void soap_send_message(const str& content) {
    mutex_must_own(srv_run_mutex, "soap_send_message", 1);
    std::map<str, str, str_less_fn> c;
    std::set<str, str_less_fn> ids;
    std::map<str, str, str_less_fn> headers;
    str rest = content;
    for (;;) {
        rest = str_trim_left(rest, str_whitespace);
        if (str_is_empty(rest)) break;
        xml_node node(xml_take_element(rest), 0);
        str name = strip_xml_prefix(node.name);
        str value = xml_unescape(xml_content(node));
        if (str_equals_cstr(name, "ID"))
            ids.insert(value);
        else if (str_equals_cstr(name, "OtherHeader")) {
            str header_name = trim_blanks(xml_attribute(node, str("name")));
            if (!str_is_empty(header_name)) headers[header_name] = value;
        } else {
            c[name] = value;
        }
    }
    for (const str& id : ids) {
        registrar_dialog* d = find_registrar_dialog(id);
        if (!d) {
            log_format(LOG_GENERAL, 8, "Send Message: Did not find call-id %s", id);
            continue;
        }
        request_to_registrar_dialog(*d, child(c, "Method"), child(c, "To"), child(c, "From"),
                                    child(c, "CallID"), child(c, "Type"), child(c, "Body"),
                                    headers);
    }
}

void soap_set_password(const str& content) {
    mutex_must_own(srv_run_mutex, "soap_set_password", 1);
    auto c = read_children(content);
    set_registrar_password(child(c, "ID"), child(c, "Password"));
}
