// SIP Digest authentication (RFC 2617, MD5): the server's challenge and
// check with single-use nonces, and the client's answers to challenges.
#include "sip/digest_auth.h"

#include <cstring>

#include "base/keywords.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/time_values.h"
#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "names/char_classes.h"
#include "net/ip_address.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/ntlm_auth.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"

void log_refused_request(sip_message& request, int code, const char* why) {
    bool system = log_enabled(LOG_SIP, 4);
    int domain = int(request.domain_id);
    bool in_domain = domain > 0 && log_enabled_domain(LOG_SIP, 4, domain);
    if (!system && !in_domain) return;
    str line = str_format("SIP: %s for %s from %s refused with %d: %S", request.method,
                          uri_print(sip_address_uri(request.to)), print_adr_port(request.source),
                          code, why);
    if (system) log_add_message(LOG_SIP, 4, 0, line, str_empty);
    if (in_domain) log_add_message(LOG_SIP, 4, domain, line, str_empty);
}

namespace {

str random_hex(int digits) {
    static const char hex[] = "0123456789abcdef";
    unsigned char bytes[32];
    random_fill(bytes, (digits + 1) / 2);
    char out[64];
    for (int i = 0; i < digits; i++)
        out[i] = hex[(bytes[i / 2] >> (i % 2 ? 0 : 4)) & 15];
    return str(out, digits);
}

// Compares without an early exit, so the time tells nothing of the digest.
bool same_digest(const str& a, const str& b) {
    if (str_length(a) != str_length(b)) return false;
    const char* x = str_data(a);
    const char* y = str_data(b);
    unsigned diff = 0;
    for (int i = 0, n = str_length(a); i < n; i++)
        diff |= (unsigned char)(x[i] ^ y[i]);
    return diff == 0;
}

void send_forbidden(sip_message& request) {
    sip_message response(403, kw_forbidden, request);
    add_agent_header(response);
    send_packet(response);
}

str lower_host(uri& u) {
    return uri_host(u);
}

str digest_value(const str& realm, const str& nonce, const str& response, const str& user,
                 const str& digest_uri, const str& qop, const str& nc, const str& cnonce,
                 const str& opaque) {
    str out("Digest realm=");
    str_append(out, quote_string(realm));
    str_append_cstr(out, ",nonce=");
    str_append(out, quote_string(nonce));
    str_append_cstr(out, ",response=");
    str_append(out, quote_string(response));
    str_append_cstr(out, ",username=");
    str_append(out, quote_string(user));
    str_append_cstr(out, ",uri=");
    str_append(out, quote_string(digest_uri));
    if (!str_is_empty(qop)) {
        str_append_cstr(out, ",qop=");
        str_append(out, str_contains_char(qop, ',') ? quote_string(qop) : qop);
        str_append_cstr(out, ",nc=");
        str_append(out, nc);
        str_append_cstr(out, ",cnonce=");
        str_append(out, quote_string(cnonce));
    }
    if (!str_is_empty(opaque)) {
        str_append_cstr(out, ",opaque=");
        str_append(out, quote_string(opaque));
    }
    str_append_cstr(out, ",algorithm=MD5");
    return out;
}

// The text after the first word of an authentication value.
str after_scheme(const str& value) {
    const char* d = str_data(value);
    int n = str_length(value);
    int i = 0;
    while (i < n && !is_sip_blank(d[i]))
        i++;
    return str_from(value, i);
}

bool offers_auth(const str& qop) {
    std::vector<str> pieces;
    append_list_items(pieces, qop, ',');
    for (const str& piece : pieces)
        if (str_equals_cstr(piece, "auth")) return true;
    return false;
}

str hex8(int32_t count) {
    static const char hex[] = "0123456789abcdef";
    char out[8];
    for (int i = 0; i < 8; i++)
        out[i] = hex[(uint32_t(count) >> (28 - 4 * i)) & 15];
    return str(out, 8);
}

str preemptive(digest_client_state& state, const str& method, const str& request_uri) {
    if (str_is_empty(state.qop)) return str();
    state.count++;
    str nc = hex8(state.count);
    str cnonce = make_cnonce();
    str response = digest_response(state.nonce, state.user, state.realm, state.password, method,
                                   request_uri, state.qop, nc, cnonce);
    return digest_value(state.realm, state.nonce, response, state.user, request_uri, state.qop, nc,
                        cnonce, state.opaque);
}

// 401 with a new nonce of the set in its challenge; warn adds the Warning
// of a wrong password.
void send_challenge(sip_message& request, nonce_set& nonces, const str& realm, bool warn);
void send_challenge_with(sip_message& request, const str& nonce, const str& realm, bool warn);

// The key of this process's stateless nonces.
const str& stateless_key() {
    static const str key = [] {
        unsigned char bytes[32];
        random_fill(bytes, sizeof bytes);
        return str(bytes, int(sizeof bytes));
    }();
    return key;
}

const char hex_digits[] = "0123456789abcdef";

// The check of a stateless nonce made in the given second.
str stateless_nonce_at(uint32_t second, const ip_adr& source, const str& call_id) {
    char head[8];
    for (int i = 0; i < 8; i++)
        head[i] = hex_digits[(second >> (28 - 4 * i)) & 15];
    str data(head, 8);
    str_append(data, source);
    str_append(data, call_id);
    str mac = hmac_sha256(stateless_key(), data);
    char out[32];
    memcpy(out, head, 8);
    const unsigned char* m = (const unsigned char*)str_data(mac);
    for (int i = 0; i < 24; i++)
        out[8 + i] = hex_digits[(m[i / 2] >> (i % 2 ? 0 : 4)) & 15];
    return str(out, 32);
}

uint32_t monotonic_second() {
    return uint32_t(time_ns_now() / 1000000000);
}

}  // namespace

str make_stateless_nonce(const ip_adr& source, const str& call_id) {
    return stateless_nonce_at(monotonic_second(), source, call_id);
}

bool is_stateless_nonce(const str& nonce, const ip_adr& source, const str& call_id, int max_age) {
    if (str_length(nonce) != 32) return false;
    uint32_t second = 0;
    const char* d = str_data(nonce);
    for (int i = 0; i < 8; i++) {
        const char* at = strchr(hex_digits, d[i]);
        if (!at || !*at) return false;
        second = (second << 4) | uint32_t(at - hex_digits);
    }
    uint32_t now = monotonic_second();
    if (second > now || now - second > uint32_t(max_age)) return false;
    return same_digest(stateless_nonce_at(second, source, call_id), nonce);
}

str authorization_nonce(sip_message& request) {
    std::vector<str> values = sip_message_get_header_list(request, "Authorization", "", false, ',');
    for (const str& v : values) {
        str nonce = find_param_value(after_scheme(v), "nonce", ',');
        if (!str_is_empty(nonce)) return nonce;
    }
    return str();
}

void send_stateless_challenge(sip_message& request, const str& realm) {
    send_challenge_with(request, make_stateless_nonce(request.source.ip, request.call_id), realm,
                        false);
}

str make_nonce() {
    return random_hex(32);
}

str make_cnonce() {
    return random_hex(8);
}

// A nonce serves one answer: whatever the answer, it leaves the set, so a
// captured or guessed answer cannot be replayed or retried against it.
bool check_digest_credentials(const str& value, const str& method, const str& request_uri,
                              const str& realm, const str& user, const str& password,
                              nonce_set& nonces, bool& nonce_known) {
    str params = after_scheme(value);
    str response = find_param_value(params, "response", ',');
    str nonce = find_param_value(params, "nonce", ',');
    str username = find_param_value(params, "username", ',');
    str digest_uri = find_param_value(params, "uri", ',');
    if (str_is_empty(digest_uri)) digest_uri = request_uri;
    auto it = nonces.nonces.find(nonce);
    nonce_known = it != nonces.nonces.end();
    if (!nonce_known) return false;
    nonces.nonces.erase(it);
    if (!str_is_empty(username) && !str_equals(username, user)) return false;
    str expected =
        digest_response(nonce, user, realm, password, method, digest_uri, str(), str(), str());
    return same_digest(expected, response);
}

// A wrong answer draws a fresh challenge like a missing one: the answer
// never tells whether the user name or the password was wrong.
bool challenge_request(sip_message& request, nonce_set& nonces, const str& realm, const str& user,
                       const str& password) {
    return challenge_request_verdict(request, nonces, realm, user, password, false) !=
           digest_verdict::passed;
}

// With warn set (the registrar, whose 404 already tells whether an account
// exists), an answer for the right user with a wrong response also carries
// the Warning "399 realm Password does not match"; its nonce is used up all
// the same, so the answer brings a fresh challenge as well.
digest_verdict challenge_request_verdict(sip_message& request, nonce_set& nonces, const str& realm,
                                         const str& user, const str& password, bool warn) {
    if (str_is_empty(password)) {
        if (str_equals_cstr(sip_read_setting(setting_allow_empty_passwords), "true"))
            return digest_verdict::passed;
        log_refused_request(request, 403, "no password to check against");
        send_forbidden(request);
        return digest_verdict::forbidden;
    }
    str request_uri = uri_print(request.request_uri);
    std::vector<str> values = sip_message_get_header_list(request, "Authorization", "", false, ',');
    bool answered = false, mismatch = false;
    for (const str& v : values) {
        if (warn) {
            str username = find_param_value(after_scheme(v), "username", ',');
            if (!str_is_empty(username) && !str_equals(username, user)) continue;
        }
        bool known = false;
        answered = true;
        if (check_digest_credentials(v, request.method, request_uri, realm, user, password, nonces,
                                     known))
            return digest_verdict::passed;
        mismatch = known;
    }
    send_challenge(request, nonces, realm, warn && mismatch);
    // The first request of a client carries no answer yet: its challenge is
    // no refusal.
    if (mismatch)
        log_refused_request(request, 401, "password does not match");
    else if (answered)
        log_refused_request(request, 401, "answer to an unknown nonce");
    if (mismatch) return digest_verdict::password_mismatch;
    return answered ? digest_verdict::stale_answer : digest_verdict::challenged;
}

digest_verdict challenge_unknown_user(sip_message& request, nonce_set& nonces, const str& realm) {
    std::vector<str> values = sip_message_get_header_list(request, "Authorization", "", false, ',');
    bool answered = false;
    for (const str& v : values) {
        answered = true;
        auto it = nonces.nonces.find(find_param_value(after_scheme(v), "nonce", ','));
        if (it == nonces.nonces.end()) continue;
        // The answer a wrong password of an account draws, word for word.
        nonces.nonces.erase(it);
        send_challenge(request, nonces, realm, true);
        return digest_verdict::password_mismatch;
    }
    send_challenge(request, nonces, realm, false);
    return answered ? digest_verdict::stale_answer : digest_verdict::challenged;
}

namespace {

void send_challenge(sip_message& request, nonce_set& nonces, const str& realm, bool warn) {
    while (nonces.nonces.size() > 256)
        nonces.nonces.erase(nonces.nonces.begin());
    str nonce = make_nonce();
    nonces.nonces.insert(nonce);
    send_challenge_with(request, nonce, realm, warn);
}

void send_challenge_with(sip_message& request, const str& nonce, const str& realm, bool warn) {
    str request_uri = uri_print(request.request_uri);
    sip_message response(401, kw_authentication_required, request);
    add_agent_header(response);
    if (warn) {
        str warning("399 ");
        str_append(warning, realm);
        str_append_cstr(warning, " Password does not match");
        sip_message_add_header(response, str("Warning"), warning);
    }
    str challenge("Digest realm=");
    str_append(challenge, quote_string(realm));
    str_append_cstr(challenge, ",nonce=");
    str_append(challenge, quote_string(nonce));
    str_append_cstr(challenge, ",domain=");
    str_append(challenge, quote_string(request_uri));
    str_append_cstr(challenge, ",algorithm=MD5");
    sip_message_add_header(response, kw_www_authenticate, challenge);
    send_packet(response);
}

}  // namespace

bool check_trusted_source(sip_message& request, const str& trusted) {
    str list = trim_blanks(trusted);
    if (str_is_empty(list) || ip_in_list(request.source.ip, list)) return false;
    log_refused_request(request, 403, "source address not in the trusted list");
    send_forbidden(request);
    return true;
}

bool port_authenticate_request(call_port_policy& port, sip_message& request) {
    if (request.authenticated) return false;
    if (port.dialog_set_up && !port.challenge_other) return false;
    if (str_equals_cstr(request.method, "ACK")) return false;
    if (str_equals_cstr(request.method, "CANCEL") && !port.challenge_cancel) return false;
    if (str_equals_cstr(request.method, "BYE") && !port.challenge_bye) return false;
    if (check_trusted_source(request, port.trusted)) return true;
    if (!str_is_empty(port.trunk)) return false;
    return challenge_request(request, port.nonces, port.realm, port.username, port.password);
}

bool registrar_authenticate_request(registrar_dialog& record, sip_message& request) {
    return registrar_check_request(record, request) != digest_verdict::passed;
}

digest_verdict registrar_check_request(registrar_dialog& record, sip_message& request) {
    if (request.authenticated) return digest_verdict::passed;
    if (check_trusted_source(request, record.trusted)) return digest_verdict::forbidden;
    // The answer to the stateless challenge that made the dialog was made
    // for that challenge's realm; the nonce serves once.
    bool stateless = !str_is_empty(record.stateless_nonce) &&
                     str_equals(authorization_nonce(request), record.stateless_nonce);
    str realm = stateless ? record.stateless_realm : record.realm;
    str_clear(record.stateless_nonce);
    str_clear(record.stateless_realm);
    return challenge_request_verdict(request, record.nonces, realm, record.username,
                                     record.password, true);
}

bool trunk_authenticate_message(srvtrunk& trunk, sip_message& request) {
    if (request.authenticated) return false;
    return challenge_request(request, trunk.nonces, lower_host(request.request_uri), trunk.username,
                             trunk.password);
}

bool held_request_authenticate(nonce_set& nonces, sip_message& request, const str& user,
                               const str& password) {
    if (request.authenticated) return false;
    return challenge_request(request, nonces, lower_host(request.request_uri), user, password);
}

bool answer_challenge(sip_message& copy, const std::vector<str>& www_values,
                      const std::vector<str>& proxy_values, const str& user, const str& password,
                      int call_port_index) {
    str realm = lower_host(sip_address_uri(copy.from));
    str digest_uri = uri_print(copy.request_uri);
    str value = answer_challenge_header("Authorization", copy.call_id, www_values, realm,
                                        copy.method, digest_uri, user, password, call_port_index);
    if (!str_is_empty(value)) {
        sip_message_add_header(copy, kw_authorization, value);
        return true;
    }
    value = answer_challenge_header("Proxy-Authorization", copy.call_id, proxy_values, realm,
                                    copy.method, digest_uri, user, password, call_port_index);
    if (!str_is_empty(value)) {
        sip_message_add_header(copy, kw_proxy_authorization, value);
        return true;
    }
    return false;
}

str answer_challenge_header(const char* header_name, const str& call_id,
                            const std::vector<str>& values, const str& default_realm,
                            const str& method, const str& digest_uri, const str& user,
                            const str& password, int call_port_index) {
    for (const str& value : values) {
        str scheme = str_field(value, 0, ' ');
        if (str_equals_nocase_cstr(scheme, "NTLM")) {
            str result;
            if (ntlm_answer_challenge(value, call_id, user, password, result)) return result;
            continue;
        }
        if (!str_equals_nocase_cstr(scheme, "Digest")) continue;
        str params = after_scheme(value);
        str nonce = find_param_value(params, "nonce", ',');
        str realm = find_param_value(params, "realm", ',');
        str qop_offer = find_param_value(params, "qop", ',');
        str opaque = find_param_value(params, "opaque", ',');
        if (str_is_empty(realm)) realm = default_realm;
        str qop, nc, cnonce;
        if (offers_auth(qop_offer)) {
            qop = kw_auth;
            nc = str("00000001");
            cnonce = make_cnonce();
            digest_client_state state;
            state.qop = qop;
            state.count = 1;
            state.realm = realm;
            state.nonce = nonce;
            state.user = user;
            state.password = password;
            state.opaque = opaque;
            state.header_name = str(header_name);
            if (digest_client_state* port_state = call_port_client_state(call_port_index))
                *port_state = state;
            if (str_equals_cstr(method, "REGISTER")) {
                if (srvtrunk* trunk = find_from_index(trunk_register_call_ids, call_id)) {
                    mutex_must_own(srv_run_mutex, "answer_challenge_header", 1);
                    trunk->client_state = state;
                }
            }
        }
        str response =
            digest_response(nonce, user, realm, password, method, digest_uri, qop, nc, cnonce);
        return digest_value(realm, nonce, response, user, digest_uri, qop, nc, cnonce, opaque);
    }
    return str();
}

str port_digest_authorization(digest_client_state& state, const str& method,
                              const str& request_uri) {
    return preemptive(state, method, request_uri);
}

str trunk_digest_authorization(digest_client_state& state, const str& method,
                               const str& request_uri) {
    return preemptive(state, method, request_uri);
}

void update_next_nonce(digest_client_state& state, sip_message& response) {
    if (str_is_empty(state.header_name)) return;
    str info = sip_message_get_header(response, "Authentication-Info");
    str next = find_param_value(info, "nextnonce", ',');
    if (!str_is_empty(next)) state.nonce = next;
}
