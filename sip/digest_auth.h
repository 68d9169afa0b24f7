// SIP Digest authentication (RFC 2617, MD5): the server's challenge and
// check with single-use nonces, and the client's answers to challenges.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "base/str.h"

struct sip_message;

// Nonces an owner has issued and not yet seen answered; at most 257.
struct nonce_set {
    std::set<str, str_less_fn> nonces;
};

// What a call port or server trunk keeps of the last challenge with qop
// "auth"; an empty header name means no state.
struct digest_client_state {
    str qop;
    int32_t count = 0;
    str realm;
    str nonce;
    str user;
    str password;
    str opaque;
    str header_name;
};

// A call port's dialog policy from SetDialogPolicy, with its Digest state.
struct call_port_policy {
    str trusted;
    str realm;
    str username;
    str password;
    bool challenge_cancel = false;
    bool challenge_bye = false;
    bool challenge_other = false;
    str trunk;
    bool dialog_set_up = false;
    nonce_set nonces;
    digest_client_state client_state;
};

struct srvtrunk;
struct registrar_dialog;

// What a server check did: the request passed, or it was answered with 403,
// with 401 and a challenge (stale_answer: its Authorization named no nonce
// of ours), or with 401 saying that the password does not match.
enum class digest_verdict { passed, forbidden, challenged, stale_answer, password_mismatch };

// Logs why a request was refused (SIP, 4: shown by default), naming the
// method, the To address, the source and the answer's code.
void log_refused_request(sip_message& request, int code, const char* why);

str make_nonce();
str make_cnonce();

// Nonces that carry their own check, for a challenge that keeps no state:
// the second they were made (monotonic clock) and an HMAC of this process's
// key over it, the source address and the Call-ID.
str make_stateless_nonce(const str& source_ip, const str& call_id);
// Whether the nonce is one of ours for the source and Call-ID, at most
// max_age seconds old.
bool is_stateless_nonce(const str& nonce, const str& source_ip, const str& call_id, int max_age);
// The nonce of the request's first Authorization that names one.
str authorization_nonce(sip_message& request);
// 401 with a stateless nonce for the realm.
void send_stateless_challenge(sip_message& request, const str& realm);

bool challenge_request(sip_message& request, nonce_set& nonces, const str& realm, const str& user,
                       const str& password);
bool check_digest_credentials(const str& value, const str& method, const str& request_uri,
                              const str& realm, const str& user, const str& password,
                              nonce_set& nonces, bool& nonce_known);
bool check_trusted_source(sip_message& request, const str& trusted);
bool port_authenticate_request(call_port_policy& port, sip_message& request);
digest_verdict challenge_request_verdict(sip_message& request, nonce_set& nonces, const str& realm,
                                         const str& user, const str& password, bool warn);
// A REGISTER for a user the served domain has no account for draws the
// challenge any account gets, so that the answer does not tell which
// accounts exist; an answer to one of the set's nonces proves nothing and
// draws what a wrong password of an account draws (password_mismatch).
digest_verdict challenge_unknown_user(sip_message& request, nonce_set& nonces, const str& realm);
bool registrar_authenticate_request(registrar_dialog& record, sip_message& request);
digest_verdict registrar_check_request(registrar_dialog& record, sip_message& request);
bool trunk_authenticate_message(srvtrunk& trunk, sip_message& request);
bool held_request_authenticate(nonce_set& nonces, sip_message& request, const str& user,
                               const str& password);

bool answer_challenge(sip_message& copy, const std::vector<str>& www_values,
                      const std::vector<str>& proxy_values, const str& user, const str& password,
                      int call_port_index);
str answer_challenge_header(const char* header_name, const str& call_id,
                            const std::vector<str>& values, const str& default_realm,
                            const str& method, const str& digest_uri, const str& user,
                            const str& password, int call_port_index);
str port_digest_authorization(digest_client_state& state, const str& method,
                              const str& request_uri);
str trunk_digest_authorization(digest_client_state& state, const str& method,
                               const str& request_uri);
// Takes "nextnonce" from a response's Authentication-Info into the state.
void update_next_nonce(digest_client_state& state, sip_message& response);
