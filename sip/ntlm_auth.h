// NTLM carried in SIP headers for the Lync registrations: the security
// context of one Lync user, its answers to challenges, and the signature of
// each request it sends.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"

struct sip_message;

struct ntlm_security_context {
    uint32_t state = 0;  // 0 initial, 1 token requested, 2 established
    str outgoing_token;
    str registration_call_id;
    str presence_call_id;
    int version = 0;
    bool extended_session_security = false;
    str targetname;
    str realm;
    str opaque;
    str exported_session_key;
    str client_signing_key;
    str client_sealing_key;
    int cnum = 0;
    time_ms expiry = 0;
    int domain = 0;
};

// The NTLM branch of answering a challenge value. False: the value is not
// this context's and the next one is tried; true: result is the answer
// (the marker "NTLM <user>", or empty).
bool ntlm_answer_challenge(const str& value, const str& call_id, const str& user,
                           const str& password, str& result);
void ntlm_add_authorization(ntlm_security_context& context, sip_message& request);
str ntlm_header_fields(const ntlm_security_context& context, const str& token, bool force);
str ntlm_signature_fields(ntlm_security_context& context, sip_message& request);
str ntlm_signed_text(sip_message& request, const str& protocol, const str& crand, int cnum,
                     const str& realm, const str& targetname, int version);
