// CSTA operations inside SOAP envelopes.
#include "interfaces/cti/csta_soap.h"

void csta_soap_make_call(soap_session&, const str&, int& status, str& reason, str& reply) {
    status = 500;
    reason = str("Not Implemented");
    reply = str();
}

void csta_soap_clear_call(soap_session&, const str&, int& status, str& reason, str& reply) {
    status = 500;
    reason = str("Not Implemented");
    reply = str();
}

void csta_soap_directed_pickup(soap_session&, const str&, int& status, str& reason, str& reply) {
    status = 500;
    reason = str("Not Implemented");
    reply = str();
}

void csta_soap_transfer_call(soap_session&, const str&, int& status, str& reason, str& reply) {
    status = 500;
    reason = str("Not Implemented");
    reply = str();
}

void csta_soap_get_do_not_disturb(soap_session&, const str&, int& status, str& reason, str& reply) {
    status = 500;
    reason = str("Not Implemented");
    reply = str();
}

void csta_soap_set_do_not_disturb(soap_session&, const str&, int& status, str& reason, str& reply) {
    status = 500;
    reason = str("Not Implemented");
    reply = str();
}

void csta_soap_get_forwarding(soap_session&, const str&, int& status, str& reason, str& reply) {
    status = 500;
    reason = str("Not Implemented");
    reply = str();
}

void csta_soap_set_forwarding(soap_session&, const str&, int& status, str& reason, str& reply) {
    status = 500;
    reason = str("Not Implemented");
    reply = str();
}
