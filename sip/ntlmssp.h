// NTLMSSP messages of the client: the server's challenge (type 2) read from
// base64, the answer's flags, and the authenticate message (type 3).
#pragma once

#include <cstdint>

#include "base/str.h"

enum : uint32_t {
    NEGOTIATE_UNICODE = 0x00000001,
    NEGOTIATE_OEM = 0x00000002,
    REQUEST_TARGET = 0x00000004,
    NEGOTIATE_SIGN = 0x00000010,
    NEGOTIATE_SEAL = 0x00000020,
    NEGOTIATE_DATAGRAM_STYLE = 0x00000040,
    NEGOTIATE_LAN_MANAGER_KEY = 0x00000080,
    NEGOTIATE_NETWARE = 0x00000100,
    NEGOTIATE_NTLM = 0x00000200,
    NEGOTIATE_ANONYMOUS = 0x00000800,
    NEGOTIATE_DOMAIN_SUPPLIED = 0x00001000,
    NEGOTIATE_WORKSTATION_SUPPLIED = 0x00002000,
    NEGOTIATE_LOCAL_CALL = 0x00004000,
    NEGOTIATE_ALWAYS_SIGN = 0x00008000,
    TARGET_TYPE_DOMAIN = 0x00010000,
    TARGET_TYPE_SERVER = 0x00020000,
    TARGET_TYPE_SHARE = 0x00040000,
    NEGOTIATE_NTLM2_KEY = 0x00080000,
    REQUEST_INIT_RESPONSE = 0x00100000,
    REQUEST_ACCEPT_RESPONSE = 0x00200000,
    REQUEST_NON_NT_SESSION_KEY = 0x00400000,
    NEGOTIATE_TARGET_INFO = 0x00800000,
    NEGOTIATE_128 = 0x20000000,
    NEGOTIATE_KEY_EXCHANGE = 0x40000000,
    NEGOTIATE_56 = 0x80000000,
};

struct ntlm_challenge {
    ntlm_challenge() = default;
    // time: seconds since 1970 for the NTLMv2 timestamp.
    ntlm_challenge(const str& base64_text, uint64_t time);

    bool valid = false;
    uint64_t time = 0;
    uint32_t flags = 0;
    str server_challenge;
    str client_challenge;
    uint32_t offset = 0;
    str session_base_key;
    str exported_session_key;
    str target_name;
    str target_information;
    str netbios_computer_name;
    str netbios_domain_name;
    str dns_computer_name;
    str dns_domain_name;
    str timestamp;
};

inline bool ntlm_flag(uint32_t flags, uint32_t flag) {
    return (flags & flag) == flag;
}
void ntlm_answer_flags(ntlm_challenge& c);
str ntlm_authenticate_message(ntlm_challenge& c, const str& user, const str& password);
bool ntlm_has_ess128(const ntlm_challenge& c);
inline str ntlm_exported_session_key(const ntlm_challenge& c) {
    return c.exported_session_key;
}
