// The answers of the REST conventions.
#include "web/rest/rest_reply.h"

#include "base/format.h"
#include "base/log.h"
#include "base/time_values.h"
#include "net/black_white.h"
#include "web/rest/rest_auth.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/responses.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

const str json_content_type("application/json");
rest_hook_table rest_hooks;

void rest_reply(http_connection& c, const str& body) {
    send_response_no_cache(c, 200, str("Ok"), json_content_type, body);
}

void rest_reply_typed(http_connection& c, const str& content_type, const str& body) {
    send_response_no_cache(c, 200, str("Ok"), content_type, body);
}

void rest_forbidden(http_connection& c) {
    str user, password;
    if (rest_credentials(c, user, password) && !rest_credentials_known(c)) {
        // Guessed credentials cost the sender as a refused login does.
        authentication_result(time_ns_now(), tcp_peer(c.tcp), get_dos_score(str_empty), 3,
                              str("REST"));
        slowdown(c, refused_login_hold);
        web_log(0, LOG_WEBSERVER, 4, "REST: Refused credentials of user %s from %s",
                log_safe_text(user, false), peer_ip_text(c));
    }
    send_response_no_cache(c, 403, str("Permission Denied"), str_empty, str_empty);
}

void rest_not_found(http_connection& c) {
    send_response_no_cache(c, 404, str("notfound"), str_empty, str_empty);
}

void rest_unsupported(http_connection& c, const char* text) {
    web_log(c.domain_id, LOG_WEBSERVER, 4, "%S", text);
    rest_not_found(c);
}

str rest_string(const json& object, const char* name) {
    return json_get_string(object, str(name));
}

str rest_join(const std::list<str>& items) {
    str out;
    bool first = true;
    for (const str& item : items) {
        if (!first) str_append_char(out, ',');
        str_append(out, item);
        first = false;
    }
    return out;
}
