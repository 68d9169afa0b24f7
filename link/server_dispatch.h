// The server half's end of the internal message link: the envelope around
// every message it sends, the dispatcher of the messages it receives, and the
// call-port identifier of dialog messages.
#pragma once

#include <vector>

#include "base/str.h"

struct link_message;

// A handler of one message element: it reads the element from the record.
typedef void (*srv_soap_handler)(const link_message& message);

// Fills the handler of a message element of the dispatcher's table, set at
// start-up by the server half's wiring. An unknown name is ignored; an
// element without a handler is skipped like an unknown one.
void set_srv_soap_handler(const char* element, srv_soap_handler handler);
// The elements of the table without a handler, in table order.
std::vector<const char*> srv_elements_without_handler();

// Reads the text once and runs the handler of every message element in the
// envelope's bodies, in document order. 1 when a StartDialog was among
// them. Caller holds srv_run_mutex.
int srv_dispatch_soap(const str& text);
// Wraps the body in the envelope and posts it to the control half.
void srv_post_soap(const str& body);
// The envelope around a body, as srv_post_soap posts it.
str srv_envelope(const str& body);

// The call-port number 0 to 511 that a dialog message names, by port number
// or by the Call-ID of an outgoing leg; -1 (and a log line) otherwise. Caller
// holds srv_run_mutex.
int lookup_index(const str& identifier);
// What the server side of the link needs of the server half above it; the
// server half's wiring in process/ fills it.
struct srv_link_hook_table {
    // The call ports' Call-ID map: the port of a Call-ID, -1 when it has
    // none. Unset, no Call-ID names a port.
    int (*call_port_of_call_id)(const str& call_id);
};
extern srv_link_hook_table srv_link_hooks;

// The local part of an element name: after its first colon, unless nothing
// follows it.
str strip_xml_prefix(const str& name);

// Takes the next element off the front of content (blanks around it
// dropped): its local name and raw content. False when none is left.
bool take_child_element(str& content, str& name, str& inner);
