// NTLM computations of the client (MS-NLMP): the NTLMv2 response and session
// keys, the key exchange, the signing and sealing keys and the signatures.
// Only NTLMv2 is spoken: no LM or NTLMv1 response is ever computed.
#pragma once

#include "base/str.h"

struct ntlm_challenge;

str ntlm_unicode(const ntlm_challenge& c, const str& text, bool force);
str ntowf_v2(const ntlm_challenge& c, const str& password, const str& user, const str& domain);
str ntlm_timestamp(const ntlm_challenge& c);
str ntlmv2_blob(ntlm_challenge& c);
str nt_response_v2(ntlm_challenge& c, const str& key);
inline str lm_response_v2() {
    return str();
}
str ntlm_encrypted_session_key(ntlm_challenge& c);
void ntlm_signing_keys(const str& exported_session_key, str& signing_key, str& sealing_key);
str ntlm_sign_v1(const str& text, const str& exported_session_key);
str ntlm_sign_ess(const str& text, const str& signing_key, const str& sealing_key);
