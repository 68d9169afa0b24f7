// NTLMSSP messages of the client: the server's challenge (type 2) read from
// base64, the answer's flags, and the authenticate message (type 3). Every
// read is checked against the decoded length; bytes past it read as zero.
#include "sip/ntlmssp.h"

#include <cstring>

#include "base/encoding.h"
#include "base/random.h"
#include "sip/ntlm_crypto.h"

namespace {

struct reader {
    const unsigned char* d;
    uint32_t n;

    uint32_t byte(uint32_t at) const { return at < n ? d[at] : 0; }
    uint32_t u16(uint32_t at) const { return byte(at) | byte(at + 1) << 8; }
    uint32_t u32(uint32_t at) const { return u16(at) | u16(at + 2) << 16; }
    // length bytes from the offset, every step-th one, cut at the end.
    str bytes(uint32_t offset, uint32_t length, int step) const {
        str out;
        if (offset >= n) return out;
        if (length > n - offset) length = n - offset;
        if (step == 1) return str((const char*)d + offset, int(length));
        for (uint32_t i = 0; i < length; i += step)
            str_append_char(out, d[offset + i]);
        return out;
    }
};

void put_u16(str& out, uint32_t v) {
    str_append_char(out, v & 0xff);
    str_append_char(out, (v >> 8) & 0xff);
}

void put_u32(str& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

void put_buffer(str& out, const str& item, uint32_t offset) {
    put_u16(out, str_length(item));
    put_u16(out, str_length(item));
    put_u32(out, offset);
}

const char signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

}  // namespace

ntlm_challenge::ntlm_challenge(const str& base64_text, uint64_t t) : time(t) {
    str data = base64_decode(base64_text);
    reader r{(const unsigned char*)str_data(data), uint32_t(str_length(data))};
    if (r.n < 9 || memcmp(r.d, signature, 8) != 0 || r.byte(8) != 2) return;
    uint32_t name_length = r.u16(12);
    uint32_t name_offset = r.u32(16);
    flags = r.u32(20);
    server_challenge = r.bytes(24, 8, 1);
    if (str_length(server_challenge) < 8)
        str_append(server_challenge, str_repeat(char(0), 8 - str_length(server_challenge)));
    offset = name_offset;
    int step = ntlm_flag(flags, NEGOTIATE_UNICODE) ? 2 : 1;
    if (ntlm_flag(flags, NEGOTIATE_TARGET_INFO)) {
        uint32_t fields = name_offset > 32 ? 40 : 32;
        uint32_t info_length = r.u16(fields);
        uint32_t info_offset = r.u32(fields + 4);
        target_information = r.bytes(info_offset, info_length, 1);
        // Each pair moves on by at least four bytes, and the walk stops at
        // the end of the message, where the identifier reads as 0.
        uint32_t at = info_offset;
        while (at < r.n) {
            uint32_t id = r.byte(at);
            if (id == 0) break;
            uint32_t length = r.u16(at + 2);
            str value = r.bytes(at + 4, length, id == 7 ? 1 : step);
            if (id == 1)
                netbios_computer_name = value;
            else if (id == 2)
                netbios_domain_name = value;
            else if (id == 3)
                dns_computer_name = value;
            else if (id == 4)
                dns_domain_name = value;
            else if (id == 7)
                timestamp = value;
            at += 4 + length;
        }
    }
    target_name = r.bytes(name_offset, name_length, step);
    valid = true;
}

void ntlm_answer_flags(ntlm_challenge& c) {
    uint32_t offered = c.flags;
    uint32_t answer = REQUEST_TARGET | NEGOTIATE_DATAGRAM_STYLE;
    if (ntlm_flag(offered, NEGOTIATE_UNICODE))
        answer |= NEGOTIATE_UNICODE;
    else if (ntlm_flag(offered, NEGOTIATE_OEM))
        answer |= NEGOTIATE_OEM;
    static const uint32_t copied[] = {
        NEGOTIATE_SIGN,         NEGOTIATE_ALWAYS_SIGN, REQUEST_INIT_RESPONSE, NEGOTIATE_TARGET_INFO,
        NEGOTIATE_KEY_EXCHANGE, NEGOTIATE_NTLM2_KEY,   NEGOTIATE_128};
    for (uint32_t f : copied)
        if (ntlm_flag(offered, f)) answer |= f;
    c.flags = answer;
}

bool ntlm_has_ess128(const ntlm_challenge& c) {
    return ntlm_flag(c.flags, NEGOTIATE_NTLM2_KEY) && ntlm_flag(c.flags, NEGOTIATE_128);
}

str ntlm_authenticate_message(ntlm_challenge& c, const str& user_name, const str& password) {
    if (ntlm_flag(c.flags, NEGOTIATE_KEY_EXCHANGE)) c.exported_session_key = random_bytes(16);
    str user = user_name;
    int backslash = str_find(str_from(user_name, 1), str("\\"));
    if (backslash >= 0) {
        backslash++;
        c.target_name = str_left(user_name, backslash);
        str rest = str_from(user_name, backslash + 1);
        int next = str_find(rest, str("\\"));
        user = next < 0 ? rest : str_left(rest, next);
    } else if (str_is_empty(c.target_name)) {
        c.target_name = c.netbios_domain_name;
    }
    ntlm_answer_flags(c);
    c.offset = 64;
    str domain = ntlm_unicode(c, c.target_name, false);
    str user_field = ntlm_unicode(c, user, false);
    str workstation;
    str lm = lm_response_v2();
    str nt = nt_response_v2(c, ntowf_v2(c, password, user, c.target_name));
    str session_key = ntlm_encrypted_session_key(c);

    uint32_t at = c.offset;
    str out(signature, 8);
    put_u32(out, 3);
    // Payload order: domain, user, workstation, LM, NT, session key; the
    // header lists LM and NT first.
    uint32_t domain_at = at;
    uint32_t user_at = domain_at + str_length(domain);
    uint32_t workstation_at = user_at + str_length(user_field);
    uint32_t lm_at = workstation_at;
    uint32_t nt_at = lm_at + str_length(lm);
    uint32_t key_at = nt_at + str_length(nt);
    put_buffer(out, lm, lm_at);
    put_buffer(out, nt, nt_at);
    put_buffer(out, domain, domain_at);
    put_buffer(out, user_field, user_at);
    put_buffer(out, workstation, workstation_at);
    put_buffer(out, session_key, key_at);
    put_u32(out, c.flags);
    str_append(out, domain);
    str_append(out, user_field);
    str_append(out, lm);
    str_append(out, nt);
    str_append(out, session_key);
    c.offset = key_at;
    return base64_encode(out, 0);
}
