// The plug-and-play answer of the server half, worked from its own copy of
// the provisioning definitions.
#include "sip/registrar/pnp_answer.h"

#include <cstring>

#include "base/format.h"
#include "base/keywords.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/regex_rule.h"
#include "link/srv_registry.h"
#include "net/run_locks.h"
#include "names/char_classes.h"
#include "sip/registrar/registrar_send.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"

srv_pnp_definition_map srv_pnp_definitions;

namespace {

// Without regard to case: the matcher folds only bracket classes, so both
// sides go to lower case first.
bool matches(const str& text, const str& pattern) {
    if (str_is_empty(text) || str_is_empty(pattern)) return true;
    return !str_is_empty(regex_find(str_lower(text), str_lower(pattern), true));
}

// RFC 6080 §4.1: the From user is "MAC%3a" and the MAC in hexadecimal.
str mac_of(sip_message& request) {
    str user = str_lower(uri_user(sip_address_uri(request.from)));
    for (const char* prefix : {"mac%3a", "mac:"}) {
        int n = int(strlen(prefix));
        if (str_length(user) > n && str_equals_cstr(str_left(user, n), prefix))
            return str_from(user, n);
    }
    return str();
}

str local_url(const char* scheme, const str& host, const char* port_setting) {
    str port = trim_blanks(srv_read_registry(srv_setting_index(port_setting)));
    if (str_is_empty(port)) return str_format("%S://%s", scheme, host);
    return str_format("%S://%s:%s", scheme, host, port);
}

}  // namespace

void srv_set_pnp_definitions(const srv_pnp_definition_map& definitions) {
    mutex_lock(srv_run_mutex, "srv_set_pnp_definitions", 1);
    srv_pnp_definitions = definitions;
    mutex_unlock(srv_run_mutex, "srv_set_pnp_definitions", 2);
}

const srv_pnp_definition* choose_pnp_definition(const str& vendor, const str& model,
                                                const str& version) {
    for (const auto& [name, d] : srv_pnp_definitions) {
        if (str_is_empty(d.vendor)) continue;
        if (matches(vendor, d.vendor) && matches(model, d.model) && matches(version, d.version))
            return &d;
    }
    return nullptr;
}

str fill_pnp_placeholders(const str& text, const std::map<str, str, str_less_fn>& values) {
    str out;
    str rest = text;
    for (;;) {
        int open = str_find(rest, str("{"));
        if (open < 0) break;
        int close = str_find(str_from(rest, open + 1), str("}"));
        if (close < 0) break;
        str_append(out, str_left(rest, open));
        str name = str_lower(trim_blanks(str_substr(rest, open + 1, close)));
        auto it = values.find(name);
        if (it != values.end()) str_append(out, it->second);
        rest = str_from(rest, open + close + 2);
    }
    str_append(out, rest);
    return out;
}

void answer_ua_profile(sip_message& request) {
    mutex_must_own(srv_run_mutex, "answer_ua_profile", 1);
    str event = sip_message_get_header(request, "Event", "o");
    str params = str_rest(event, 1, ';');
    str vendor = find_param_value(params, "vendor", ';');
    str model = find_param_value(params, "model", ';');
    str version = find_param_value(params, "version", ';');
    const srv_pnp_definition* chosen = choose_pnp_definition(vendor, model, version);
    sip_address local = request.to;
    if (str_is_empty(sip_address_get_tag(local))) sip_address_set_tag(local, random_token(10));
    sip_message response(chosen ? 200 : 404, str(chosen ? "Ok" : "Unsupported User-Agent"), request);
    response.to = local;
    add_agent_header(response);
    if (chosen) response.expires = str("0");
    send_packet(response);
    if (!chosen) {
        if (log_enabled(LOG_SIP, 6))
            log_format(LOG_SIP, 6, "No plug-and-play definition for vendor %s model %s version %s",
                       vendor, model, version);
        return;
    }

    str host = print_ip_adr(sip_identity(request.connection, request.transport, request.source.ip).ip,
                            true);
    std::map<str, str, str_less_fn> values{
        {str("ip-adr"), host},
        {str("http-url"), local_url("http", host, "ip_http_port")},
        {str("https-url"), local_url("https", host, "ip_https_port")},
        {str("mac"), mac_of(request)},
        {str("model"), model},
        {str("vendor"), vendor},
        {str("version"), version},
    };
    // RFC 6080 §5.1 with RFC 6665: the subscription is answered once and
    // ends with the NOTIFY that carries the location.
    sip_message notify(str("NOTIFY"), local, request.from, request.call_id, str());
    notify.cseq = random_range(1, 32768);
    sip_message_add_header(notify, kw_event, event);
    sip_message_add_header(notify, str("Subscription-State"), str("terminated;reason=timeout"));
    notify.contact.emplace_back(str("<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"));
    notify.content_type = chosen->content_type;
    notify.bodies.push_back(fill_pnp_placeholders(chosen->url, values));
    notify.connection = request.connection;
    std::vector<sip_address> route_set = request.record_route;
    if (!request.contact.empty()) route_set.push_back(request.contact.front());
    if (!route_request(notify, route_set, str(), 0)) return;
    send_packet(notify);
}
