// The SOAP administration dispatcher: checks the envelope and runs each
// operation element of its Body through one table with its level gate.
#include "base/format.h"
#include "base/log.h"
#include "base/xml.h"
#include "interfaces/cti/csta_soap.h"
#include "interfaces/soap/soap_admin.h"
#include "interfaces/soap/soap_operations.h"
#include "link/common/envelope.h"

namespace {

// Takes a posted envelope apart and runs the operations in its Body. soap_admin_request checks the
// root element and hands each Body to run_body, which finds the table entry for each child,
// applies the level gate and calls the handler. Status, reason and reply go by reference through
// all of these steps; an administration operation overwrites them, so its answer replaces that of
// an operation before it.
typedef str (*admin_operation)(soap_session& s, const str& content);

// One Body element: an administration operation answers its envelope, a
// CSTA operation sets the whole reply itself.
struct soap_operation_entry {
    const char* name;
    bool admin_only;  // levels 0 and 1 alone
    // Each table row sets exactly one of admin and csta. run_body relies on this: when csta is
    // null it calls admin without a further test.
    admin_operation admin;
    csta_soap_operation csta;
};

// In the order the names are compared.
const soap_operation_entry soap_operation_table[] = {
    {"ReferCallRequest", false, soap_refer_call, nullptr},
    {"DBSet", true, soap_db_set, nullptr},
    {"DBGet", true, soap_db_get, nullptr},
    {"GetRegistrations", true, soap_get_registrations, nullptr},
    {"GetRegistrationCount", true, soap_get_registration_count, nullptr},
    {"DBSearch", true, soap_db_search, nullptr},
    {"SetExtensionParameterRequest", true, soap_set_extension_parameter, nullptr},
    {"ResetExtensionParameterRequest", true, soap_reset_extension_parameter, nullptr},
    {"DBIndex", true, soap_db_index, nullptr},
    {"makecall", false, nullptr, csta_soap_make_call},
    {"ClearCall", false, nullptr, csta_soap_clear_call},
    {"DirectedPickup", false, nullptr, csta_soap_directed_pickup},
    {"transfercall", false, nullptr, csta_soap_transfer_call},
    {"getdonotdisturb", false, nullptr, csta_soap_get_do_not_disturb},
    {"setdonotdisturb", false, nullptr, csta_soap_set_do_not_disturb},
    {"getforwarding", false, nullptr, csta_soap_get_forwarding},
    {"setforwarding", false, nullptr, csta_soap_set_forwarding},
    {"CreateExtension", true, soap_create_extension, nullptr},
    {"DeleteExtension", true, soap_delete_extension, nullptr},
    {"CreatePaging", true, soap_create_paging, nullptr},
    {"DeletePaging", true, soap_delete_paging, nullptr},
    {"CreateDialplan", true, soap_create_dialplan, nullptr},
    {"DeleteDialplan", true, soap_delete_dialplan, nullptr},
    {"CreateTrunk", true, soap_create_trunk, nullptr},
    {"DeleteTrunk", true, soap_delete_trunk, nullptr},
    {"AddCredit", true, soap_add_credit, nullptr},
    {"AgentLogin", false, soap_agent_login, nullptr},
    {"AgentLogout", false, soap_agent_logout, nullptr},
    {"CountRegistrations", true, soap_count_registrations, nullptr},
    {"CreateDomain", true, soap_create_domain, nullptr},
    {"DeleteDomain", true, soap_delete_domain, nullptr},
    {"CreateAccount", true, soap_create_account, nullptr},
    {"ModifyAccount", true, soap_modify_account, nullptr},
    {"DeleteAccount", true, soap_delete_account, nullptr},
    {"ScheduleConference", false, soap_schedule_conference, nullptr},
    {"ModifyConference", false, soap_modify_conference, nullptr},
    {"DeleteConference", false, soap_delete_conference, nullptr},
};

void soap_log(const str& text) {
    if (log_enabled(LOG_SOAP, 5)) log_add_message(LOG_SOAP, 5, 0, text, str());
}

// Cuts after the first colon, so "env:Envelope" gives "Envelope"; a name without a colon comes
// back whole.
str local_name(const str& name) {
    int colon = str_find(name, str(":"));
    return colon < 0 ? name : str_from(name, colon + 1);
}

// The comparison ignores case because soap_next_element hands over lower-cased names, while the
// table keeps mixed case: "dbset" finds "DBSet". Null means that no entry has the name.
const soap_operation_entry* find_operation(const str& name) {
    for (const soap_operation_entry& entry : soap_operation_table)
        if (str_equals_nocase_cstr(name, entry.name)) return &entry;
    return nullptr;
}

// A session below the operation's level gets 403 and a fault, so that a
// script sees why nothing happened.
void refuse_level(const soap_operation_entry& entry, const soap_session& s, int& status,
                  str& reason, str& reply) {
    // %S takes the plain C string of the table entry, whereas %s is used with a str.
    soap_log(str_format("SOAP: %S needs an administrator session (level %d)", entry.name, s.level));
    status = 403;
    reason = str("Forbidden");
    reply = soap_envelope(
        str_format("<env:Fault><faultcode>env:Client</faultcode><faultstring>%S needs an "
                   "administrator session</faultstring></env:Fault>",
                   entry.name));
}

void run_body(soap_session& s, const str& body, int& status, str& reason, str& reply,
              const str& allowed) {
    // A working copy, since soap_next_element removes each element it returns from the front of
    // the text.
    str rest = body, name, content;
    while (soap_next_element(rest, name, content)) {
        if (!str_is_empty(allowed) && !str_equals_nocase(name, allowed)) continue;
        const soap_operation_entry* entry = find_operation(name);
        // An unknown name leaves status, reason and reply as they stand, so a Body with nothing
        // but unknown names keeps the values the caller started with.
        if (!entry) continue;
        // With level 2, for example, "DBGet" is refused here while "makecall" goes on to its
        // handler.
        if (entry->admin_only && s.level > 1) {
            refuse_level(*entry, s, status, reason, reply);
            // A refusal ends only this element; the ones after it still run.
            continue;
        }
        if (entry->csta) {
            entry->csta(s, content, status, reason, reply);
        } else {
            reply = entry->admin(s, content);
            // Set anew each time, because a refused element earlier in the Body may have left 403
            // and "Forbidden" behind.
            status = 200;
            reason = str("Ok");
        }
    }
}

}  // namespace

void soap_admin_request(soap_session& s, const str& request, int& status, str& reason, str& reply,
                        const str& allowed) {
    soap_log(str("Receive SOAP request via HTTP interface"));
    xml_node root(request, 1);
    // The prefix is dropped before comparing, as the sender of an XML document chooses its own
    // namespace prefixes. Any other root ends the request with 500 and an empty reply before an
    // operation has run.
    if (!str_equals_nocase_cstr(local_name(root.name), "Envelope")) {
        status = 500;
        reason = str("Not Implemented");
        reply = str();
        soap_log(str_format("SOAP: Unrecognized type %s, expect envelope", root.name));
        return;
    }
    str rest = root.content, name, content;
    while (soap_next_element(rest, name, content)) {
        // A Header is accepted and has no effect; other children are ignored.
        if (str_equals_nocase_cstr(name, "Body")) run_body(s, content, status, reason, reply, allowed);
    }
}
