// The bodies posted to outside application servers: flat child elements
// without blanks between them, each value XML-escaped, inside the system's
// SOAP envelope; and the agent-group event as one JSON object.
#include "services/app_server_bodies.h"

#include "base/escape.h"
#include "base/format.h"
#include "link/common/envelope.h"

namespace {

// Only the value is escaped; the name is written as it is, twice, so it must be a plain element
// name. A value of "a&b" is written as "a&amp;b", and an empty one still gives an opening and a
// closing tag.
void add(str& body, const char* name, const str& value) {
    str_append_char(body, '<');
    str_append_cstr(body, name);
    str_append_char(body, '>');
    xml_escape_append(body, value);
    str_append_cstr(body, "</");
    str_append_cstr(body, name);
    str_append_char(body, '>');
}

// For elements the receiver gets only when there is something to say; plain add keeps an empty
// element in place.
void add_if_set(str& body, const char* name, const str& value) {
    if (!str_is_empty(value)) add(body, name, value);
}

// The last step of each SOAP body here. The children must be finished, escaped XML, since they are
// inserted unchanged; the same name opens and closes the "sns" element around them.
str wrapped(const char* element, const str& children) {
    return soap_envelope(str_format("<sns:%S>%s</sns:%S>", element, children, element));
}

}  // namespace

// All five elements are written even when empty, in the order of the calls.
str soap_ivr_input_request(const str& call_id, const str& output, const str& from, const str& to,
                           const str& address) {
    str children;
    add(children, "CallID", call_id);
    add(children, "Output", output);
    add(children, "From", from);
    add(children, "To", to);
    add(children, "IpAdr", address);
    return wrapped("IVRInput", children);
}

str soap_acd_welcome_request(const str& queue, const acd_callout& r) {
    str children;
    add(children, "Queue", queue);
    // Written by hand because add would escape the tags of the elements nested inside.
    str_append_cstr(children, "<Element>");
    add(children, "CallID", r.callid);
    add(children, "From", r.from);
    add(children, "To", r.to);
    add(children, "Duration", str_from_int(r.duration));
    // State, Extension, Agent and Reason are escaped too: a user name or a
    // reason with "&" or "<" must not break the document.
    add(children, "State", r.state);
    // These three vanish when empty, whereas the JSON form of the same event keeps them as empty
    // strings.
    add_if_set(children, "Extension", r.extension);
    add_if_set(children, "Agent", r.agent);
    add_if_set(children, "Reason", r.reason);
    str_append_cstr(children, "</Element>");
    return wrapped("ACDWelcome", children);
}

// Needs no call to add: %j quotes and escapes each text, and %d leaves the duration a bare number.
str json_acd_welcome_request(const str& queue, const acd_callout& r) {
    return str_format(
        "{\"acd\":%j,\"callid\":%j,\"from\":%j,\"to\":%j,\"duration\":%d,\"state\":%j,"
        "\"extension\":%j,\"agent\":%j,\"reason\":%j}",
        queue, r.callid, r.from, r.to, r.duration, r.state, r.extension, r.agent, r.reason);
}

// Flat, unlike the welcome event: the call's fields stand directly beside Queue, with no inner
// Element.
str soap_acd_available_request(const str& call_id, const str& from, const str& to, const str& queue,
                               const str& agent) {
    str children;
    add(children, "CallID", call_id);
    add(children, "From", from);
    add(children, "To", to);
    add(children, "Queue", queue);
    add(children, "Agent", agent);
    return wrapped("ACDAvailable", children);
}

namespace {

// Shared by the log-in and credit requests, so a change here alters both. The call record has no
// Account and builds its own list.
str card_children(const str& call_id, const str& unique_id, const str& account, const str& from,
                  const str& to) {
    str children;
    add(children, "CallID", call_id);
    add(children, "UniqueID", unique_id);
    add(children, "Account", account);
    add(children, "From", from);
    add(children, "To", to);
    return children;
}

}  // namespace

str soap_calling_card_login_request(const str& call_id, const str& unique_id, const str& account,
                                    const str& from, const str& to) {
    return wrapped("CallingCardLogin", card_children(call_id, unique_id, account, from, to));
}

// Appends to the log-in's children, so Destination comes sixth. The array type makes the compiler
// refuse anything but three parameters.
str soap_calling_card_credit_request(const str& call_id, const str& unique_id, const str& account,
                                     const str& from, const str& to, const str& destination,
                                     const str (&parameters)[3]) {
    str children = card_children(call_id, unique_id, account, from, to);
    add(children, "Destination", destination);
    // Numbers follow the position, not the count: "a", empty, "c" gives Parameter1 and Parameter3.
    add_if_set(children, "Parameter1", parameters[0]);
    add_if_set(children, "Parameter2", parameters[1]);
    add_if_set(children, "Parameter3", parameters[2]);
    return wrapped("CallingCardCredit", children);
}

str soap_calling_card_cdr_request(const str& call_id, const str& unique_id, const str& from,
                                  const str& to, const str& destination, const str& duration) {
    str children;
    add(children, "CallID", call_id);
    add(children, "UniqueID", unique_id);
    add(children, "From", from);
    add(children, "To", to);
    add(children, "Destination", destination);
    // The duration is text here, so "0" is still sent and only an empty one is left out.
    add_if_set(children, "Duration", duration);
    return wrapped("CallingCardCDR", children);
}
