// NTLM computations of the client (MS-NLMP): the NTLMv2 response and session
// keys, the key exchange, the signing and sealing keys and the signatures.
#include "sip/ntlm_crypto.h"

#include "base/encoding.h"
#include "base/random.h"
#include "crypto/hmac.h"
#include "crypto/md4.h"
#include "crypto/md5.h"
#include "crypto/rc4.h"
#include "sip/crc32.h"
#include "sip/ntlmssp.h"

namespace {

// Sequence number of every signature; it does not advance.
const unsigned char sequence_number[4] = {0x64, 0, 0, 0};

str le_bytes(uint64_t value, int n) {
    unsigned char b[8];
    for (int i = 0; i < n; i++)
        b[i] = (unsigned char)(value >> (8 * i));
    return str(b, n);
}

// RC4 with a fresh key schedule per use.
str rc4_once(const str& key, const str& data) {
    rc4_state state;
    rc4_init(state, key);
    return rc4_crypt(state, data);
}

}  // namespace

str ntlm_unicode(const ntlm_challenge& c, const str& text, bool force) {
    if (str_is_empty(text) || !(force || ntlm_flag(c.flags, NEGOTIATE_UNICODE))) return text;
    str out;
    const char* d = str_data(text);
    for (int i = 0, n = str_length(text); i < n; i++) {
        str_append_char(out, d[i]);
        str_append_char(out, 0);
    }
    return out;
}

str ntowf_v2(const ntlm_challenge& c, const str& password, const str& user, const str& domain) {
    str key = md4(ntlm_unicode(c, password, true));
    return hmac_md5(key, ntlm_unicode(c, str_upper(user) + domain, true));
}

str ntlm_timestamp(const ntlm_challenge& c) {
    if (str_length(c.timestamp) == 8) return c.timestamp;
    return le_bytes(c.time * 10000000ull + 116444736000000000ull, 8);
}

// Each challenge object serves one answer; its client challenge is drawn
// when the blob is first made.
str ntlmv2_blob(ntlm_challenge& c) {
    if (str_length(c.client_challenge) != 8) c.client_challenge = random_bytes(8);
    str blob = str_bytes(1, 1, 0, 0);
    str_append(blob, str_repeat(char(0), 4));
    str_append(blob, ntlm_timestamp(c));
    str_append(blob, c.client_challenge);
    str_append(blob, str_repeat(char(0), 4));
    str_append(blob, c.target_information);
    str_append(blob, str_repeat(char(0), 4));
    return blob;
}

str nt_response_v2(ntlm_challenge& c, const str& key) {
    str blob = ntlmv2_blob(c);
    str proof = hmac_md5(key, c.server_challenge + blob);
    c.session_base_key = hmac_md5(key, proof);
    return proof + blob;
}

str ntlm_encrypted_session_key(ntlm_challenge& c) {
    if (!ntlm_flag(c.flags, NEGOTIATE_KEY_EXCHANGE)) return str();
    return rc4_once(c.session_base_key, c.exported_session_key);
}

void ntlm_signing_keys(const str& exported_session_key, str& signing_key, str& sealing_key) {
    static const char sign_magic[] = "session key to client-to-server signing key magic constant";
    static const char seal_magic[] = "session key to client-to-server sealing key magic constant";
    signing_key = md5(exported_session_key + str(sign_magic, int(sizeof(sign_magic))));
    sealing_key = md5(exported_session_key + str(seal_magic, int(sizeof(seal_magic))));
}

str ntlm_sign_v1(const str& text, const str& exported_session_key) {
    str plain = str_repeat(char(0), 4);
    str_append(plain, le_bytes(crc32(text), 4));
    str_append_bytes(plain, sequence_number, 4);
    str encrypted = rc4_once(exported_session_key, plain);
    str signature = str_bytes(1, 0, 0, 0);
    str_append(signature, random_bytes(4));
    str_append(signature, str_substr(encrypted, 4, 8));
    return hex_encode(signature, false);
}

str ntlm_sign_ess(const str& text, const str& signing_key, const str& sealing_key) {
    str sequence((const char*)sequence_number, 4);
    str mac = hmac_md5(signing_key, sequence + text);
    str sealed = rc4_once(md5(sealing_key + sequence), str_left(mac, 8));
    str signature = str_bytes(1, 0, 0, 0);
    str_append(signature, sealed);
    str_append(signature, sequence);
    return hex_encode(signature, false);
}
