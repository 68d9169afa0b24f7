// CSTA operations inside SOAP envelopes: make, clear, pick up and transfer
// calls, read and set do-not-disturb and forwarding. Each sets the reply
// code, reason and text itself. Caller holds ctrl_run_mutex.
#pragma once

#include "interfaces/soap/soap_admin.h"

typedef void (*csta_soap_operation)(soap_session& s, const str& content, int& status, str& reason,
                                    str& reply);

void csta_soap_make_call(soap_session& s, const str& content, int& status, str& reason, str& reply);
void csta_soap_clear_call(soap_session& s, const str& content, int& status, str& reason, str& reply);
void csta_soap_directed_pickup(soap_session& s, const str& content, int& status, str& reason,
                               str& reply);
void csta_soap_transfer_call(soap_session& s, const str& content, int& status, str& reason,
                             str& reply);
void csta_soap_get_do_not_disturb(soap_session& s, const str& content, int& status, str& reason,
                                  str& reply);
void csta_soap_set_do_not_disturb(soap_session& s, const str& content, int& status, str& reason,
                                  str& reply);
void csta_soap_get_forwarding(soap_session& s, const str& content, int& status, str& reason,
                              str& reply);
void csta_soap_set_forwarding(soap_session& s, const str& content, int& status, str& reason,
                              str& reply);
