// The request bodies the call services post to outside application servers:
// SOAP envelopes with one element in the system's "sns" namespace (IVR
// input, agent-group events, calling-card log-in, credit and call records)
// and the JSON form of the agent-group event. Every value is escaped.
#pragma once

#include <cstdint>

#include "base/str.h"

// One event of a queued call, as the agent group reports it.
struct acd_callout {
    str callid;
    str from;
    str to;
    str state;
    str extension;
    int32_t duration = 0;
    str agent;
    str reason;
};

// sns:IVRInput: CallID, Output, From, To, IpAdr.
str soap_ivr_input_request(const str& call_id, const str& output, const str& from, const str& to,
                           const str& address);
// sns:ACDWelcome: Queue, then Element with CallID, From, To, Duration,
// State, and Extension, Agent and Reason when not empty.
str soap_acd_welcome_request(const str& queue, const acd_callout& record);
// {"acd","callid","from","to","duration","state","extension","agent",
// "reason"} on one line; every member present, duration a number.
str json_acd_welcome_request(const str& queue, const acd_callout& record);
// sns:ACDAvailable: CallID, From, To, Queue, Agent.
str soap_acd_available_request(const str& call_id, const str& from, const str& to, const str& queue,
                               const str& agent);
// sns:CallingCardLogin: CallID, UniqueID, Account, From, To.
str soap_calling_card_login_request(const str& call_id, const str& unique_id, const str& account,
                                    const str& from, const str& to);
// sns:CallingCardCredit: the log-in's children, Destination, then
// Parameter1 to Parameter3 when not empty.
str soap_calling_card_credit_request(const str& call_id, const str& unique_id, const str& account,
                                     const str& from, const str& to, const str& destination,
                                     const str (&parameters)[3]);
// sns:CallingCardCDR: CallID, UniqueID, From, To, Destination, and Duration
// when not empty.
str soap_calling_card_cdr_request(const str& call_id, const str& unique_id, const str& from,
                                  const str& to, const str& destination, const str& duration);
