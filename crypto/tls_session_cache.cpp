// Session cache of the TLS servers, shared by all connections under tls_mutex.
#include "crypto/tls_session_cache.h"

#include "base/callback.h"
#include "crypto/tls_record.h"

mutex tls_mutex{lock_rank_tls_sessions};
const size_t max_tls_sessions = 20000;
std::map<str, tls_session, str_less_fn> tls_session_cache;

namespace {

void arm_expiry(tls_session& s, const str& session_id) {
    callback(s.expiry, ctrl_scheduler, time_ns_from_seconds(get_session_duration()),
             callback_argument(session_delete, session_id));
}

}  // namespace

int sessions_size() {
    mutex_lock(tls_mutex, "sessions_size", 1);
    int n = int(tls_session_cache.size());
    mutex_unlock(tls_mutex, "sessions_size", 2);
    return n;
}

int get_session_duration() {
    mutex_must_own(tls_mutex, "get_session_duration", 1);
    return 12000 / (int(tls_session_cache.size()) + 10) + 5;
}

void session_delete(const str& session_id) {
    mutex_lock(tls_mutex, "session_delete", 1);
    tls_session_cache.erase(session_id);
    mutex_unlock(tls_mutex, "session_delete", 2);
}

void session_store(const tls_connection& c) {
    if (str_is_empty(c.session_id)) return;
    mutex_lock(tls_mutex, "process_client_key_exchange", 1);
    // A flood of full handshakes cannot grow the cache past its bound; the
    // sessions stored before keep their place until they expire.
    if (tls_session_cache.size() >= max_tls_sessions &&
        tls_session_cache.find(c.session_id) == tls_session_cache.end()) {
        mutex_unlock(tls_mutex, "process_client_key_exchange", 2);
        return;
    }
    tls_session& s = tls_session_cache[c.session_id];
    s.cipher_suite = c.cipher_suite;
    s.master_secret = c.params.master_secret;
    s.client_domain = c.client_domain;
    s.protocol_version = c.protocol_version;
    s.extended_master_secret = c.extended_master_secret;
    s.server_name = c.requested_name;
    arm_expiry(s, c.session_id);
    mutex_unlock(tls_mutex, "process_client_key_exchange", 2);
}

bool session_lookup(tls_connection& c) {
    if (str_is_empty(c.session_id)) return false;
    mutex_lock(tls_mutex, "process_client_hello", 1);
    auto it = tls_session_cache.find(c.session_id);
    // A session resumes only in its own version, with the same master
    // secret form (RFC 7627 section 5.3) and under the server name it was
    // made for, so that neither the certificate it was made with nor the
    // client certificate identity it holds passes to another name.
    bool found = it != tls_session_cache.end() &&
                 str_equals(it->second.protocol_version, c.protocol_version) &&
                 it->second.extended_master_secret == c.extended_master_secret &&
                 str_equals(it->second.server_name, c.requested_name);
    if (found) {
        tls_session& s = it->second;
        c.cipher_suite = s.cipher_suite;
        c.params.master_secret = s.master_secret;
        c.client_domain = s.client_domain;
        arm_expiry(s, c.session_id);
    }
    mutex_unlock(tls_mutex, "process_client_hello", 2);
    return found;
}

void session_set_client_domain(const tls_connection& c) {
    if (str_is_empty(c.session_id)) return;
    mutex_lock(tls_mutex, "process_certificate_verify", 1);
    auto it = tls_session_cache.find(c.session_id);
    if (it != tls_session_cache.end()) it->second.client_domain = c.client_domain;
    mutex_unlock(tls_mutex, "process_certificate_verify", 2);
}
