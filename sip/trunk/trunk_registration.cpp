// Trunk registration: discovery, the REGISTER dialog with its refresh and
// retry, TrunkStatus, OPTIONS keep-alives and STUN NAT discovery.
#include "sip/trunk/trunk_registration.h"
#include "sip/transaction/cseq_store.h"

#include <map>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "base/timer.h"
#include "link/trunk_messages.h"
#include "net/run_locks.h"
#include "net/udp.h"
#include "names/char_classes.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/stun.h"
#include "sip/transaction/sip_routing.h"
#include "sip/transport/sip_counters.h"
#include "sip/transport/sip_sockets.h"
#include "sip/trunk/srvtrunk.h"
#include "names/uri.h"

namespace {

const int stun_binding_request = 0x0001;
const int stun_binding_response = 0x0101;
const int stun_mapped_address = 0x0001;
const int stun_change_request = 0x0003;
const int stun_wait_seconds = 2;

// One look-up of a trunk's discovery, by the token handed to the routing.
struct discovery_ask {
    str trunk;
    uint32_t round;
    bool registrar;
};
std::map<uint64_t, discovery_ask> discovery_asks;
uint64_t next_discovery_token = 1;
// Rounds are numbered across all trunks, so an answer for a deleted trunk
// never counts for a new one of the same name.
uint32_t last_discovery_round = 0;

void trunk_log(const srvtrunk& t, int level, const str& text) {
    if (log_enabled(LOG_TRUNK, level)) log_add_message(LOG_TRUNK, level, 0, text, str_empty);
    if (t.domain > 0 && log_enabled_domain(LOG_TRUNK, level, t.domain))
        log_add_message(LOG_TRUNK, level, t.domain, text, str_empty);
}

bool has_prefix_nocase(const str& text, const char* prefix) {
    str p(prefix);
    return str_length(text) >= str_length(p) && str_equals_nocase(str_left(text, str_length(p)), p);
}

bool registers(const srvtrunk& t) {
    return !str_is_empty(t.account) && !str_equals_cstr(t.type, "wrtc");
}

// The registrar as a URI: as written when it has a scheme, else "sip:" and
// the text.
uri registrar_uri(const str& registrar) {
    str text = str_trim(registrar, str_whitespace);
    if (has_prefix_nocase(text, "sip:") || has_prefix_nocase(text, "sips:")) return uri(text);
    return uri(str("sip:") + text);
}

// The trunk's registrar; without one, the domain of the account, as the
// Request-URI of a REGISTER names the domain registered with ("sip:" alone
// is no URI a registrar takes).
uri trunk_registrar_uri(const srvtrunk& t) {
    if (!str_is_empty(str_trim(t.registrar, str_whitespace))) return registrar_uri(t.registrar);
    str account = t.account;
    if (has_prefix_nocase(account, "sip:")) account = str_from(account, 4);
    int at = str_find(account, str("@"));
    return registrar_uri(at < 0 ? str() : str_from(account, at + 1));
}

// The address of record: the account whole when it names its host.
str account_uri_text(const srvtrunk& t, uri& registrar) {
    if (str_find(t.account, str("@")) >= 0) {
        if (has_prefix_nocase(t.account, "sip:")) return t.account;
        return str("sip:") + t.account;
    }
    return str("sip:") + escape_user_part(t.account) + str("@") + uri_host_port(registrar);
}

str account_user(const srvtrunk& t) {
    str user = t.account;
    if (has_prefix_nocase(user, "sip:")) user = str_from(user, 4);
    int at = str_find(user, str("@"));
    return at < 0 ? user : str_left(user, at);
}

// The CSeq store numbers the dialog's requests as they are sent.
uint32_t next_cseq(srvtrunk&) {
    return 0;
}

// A request of the trunk's REGISTER dialog to its registrar: To and From
// the account, the trunk's Call-ID, From tag and next CSeq.
sip_message trunk_request(srvtrunk& t, const char* method) {
    uri target = trunk_registrar_uri(t);
    uri_clear_headers(target);
    sip_address from(uri(account_uri_text(t, target)));
    if (!str_is_empty(t.display_name)) sip_address_set_display(from, t.display_name);
    sip_address to = from;
    sip_address_set_tag(from, t.from_tag);
    sip_message m(str(method), from, to, t.call_id, str(method));
    m.request_uri = target;
    m.cseq = next_cseq(t);
    m.trunk_name = t.name;
    m.outbound_proxy = t.outbound_proxy;
    m.domain_id = uint32_t(t.domain);
    add_agent_header(m);
    return m;
}

void on_trunk_timer(const str& name);

void arm_trunk_timer(srvtrunk& t, int seconds) {
    callback(t.timer, sip_timer_scheduler, time_ns_from_seconds(seconds),
             callback_argument(on_trunk_timer, t.name));
}

void on_trunk_timer(const str& name) {
    mutex_must_own(srv_run_mutex, "on_trunk_timer", 1);
    srvtrunk* t = find_srvtrunk(name);
    if (!t || t->disabled || !registers(*t)) return;
    if (t->state == trunk_registering && !str_is_empty(t->stun_transaction)) {
        // NAT discovery got no answer in time: register without it.
        t->stun_transaction = str();
        send_trunk_register(*t);
        return;
    }
    start_trunk_registration(*t);
}

void on_keepalive_timer(const str& name) {
    mutex_must_own(srv_run_mutex, "on_keepalive_timer", 1);
    srvtrunk* t = find_srvtrunk(name);
    if (!t || t->disabled || t->keepalive <= 0 || !registers(*t) || str_is_empty(t->call_id))
        return;
    send_trunk_keepalive(*t);
    callback(t->keepalive_timer, sip_timer_scheduler, time_ns_from_seconds(t->keepalive),
             callback_argument(on_keepalive_timer, t->name));
}

void send_stun_discovery(srvtrunk& t) {
    sip_udp_socket* socket = sip_udp_socket_towards(t.registrar_address.ip);
    if (!socket) {
        send_trunk_register(t);
        return;
    }
    // RFC 3489 Binding Request with a CHANGE-REQUEST of four zero bytes.
    stun_message request(stun_binding_request, str(), false);
    stun_set_attribute(request, stun_change_request, str("\0\0\0\0", 4));
    str bytes = stun_message_encode(request);
    t.stun_transaction = request.transaction_id;
    t.state = trunk_registering;
    set_destination(socket->udp, t.registrar_address);
    if (send_udp(socket->udp, bytes)) count_sip_packet(sip_packets_sent);
    arm_trunk_timer(t, stun_wait_seconds);
}

// Discovery has resolved every address: NAT discovery, then the REGISTER.
void finish_discovery(srvtrunk& t) {
    if (!registers(t) || t.disabled) return;
    if (t.behind_nat && !adr_port_is_empty(t.registrar_address)) {
        send_stun_discovery(t);
        return;
    }
    send_trunk_register(t);
}

void discovery_done(uint64_t token, std::vector<sip_target>& targets) {
    mutex_must_own(srv_run_mutex, "discovery_done", 1);
    auto it = discovery_asks.find(token);
    if (it == discovery_asks.end()) return;
    discovery_ask ask = it->second;
    discovery_asks.erase(it);
    srvtrunk* t = find_srvtrunk(ask.trunk);
    if (!t || t->discovery_round != ask.round) return;
    for (const sip_target& target : targets) {
        t->trusted_addresses.insert(target.address.ip);
        if (ask.registrar && adr_port_is_empty(t->registrar_address) &&
            transport_is_udp(target.transport))
            t->registrar_address = target.address;
    }
    if (--t->discoveries_pending == 0) finish_discovery(*t);
}

void discover_address(srvtrunk& t, const str& text, bool registrar) {
    if (str_is_empty(str_trim(text, str_whitespace))) return;
    sip_message ask;
    ask.request = true;
    ask.method = str("DISCOVER");
    ask.request_uri = registrar_uri(text);
    ask.call_id = t.call_id;
    ask.trunk_name = t.name;
    uint64_t token = next_discovery_token++;
    discovery_asks[token] = discovery_ask{t.name, t.discovery_round, registrar};
    t.discoveries_pending++;
    resolve_next_hop(ask, token, discovery_done);
}

}  // namespace

int trunk_refresh_delay(int granted, int fraction, int minimum) {
    if (granted < 0) granted = 0;
    int delay = int(int64_t(granted) * fraction / 256);
    return delay < minimum ? minimum : delay;
}

int trunk_granted_interval(sip_message& response, const str& line_id) {
    int granted = -1;
    for (sip_address& c : response.contact) {
        str value = sip_address_get_param(c, "expires");
        if (!str_is_number(value)) continue;
        bool ours = !str_is_empty(line_id) &&
                    str_equals(uri_get_param(sip_address_uri(c), "line"), line_id);
        if (ours || granted < 0) granted = str_to_int(value);
        if (ours) break;
    }
    if (granted < 0) {
        str expires = str_trim(response.expires, str_whitespace);
        if (str_is_number(expires)) granted = str_to_int(expires);
    }
    return granted > 0 ? granted : -1;
}

str trunk_status_minor(int status, int refresh_delay) {
    if (status < 200 || status > 299) return str("Registration failed, retry after 60 seconds");
    if (refresh_delay < 0) return str("No refresh interval");
    return str_from_int(refresh_delay) + str(" s");
}

sip_message build_trunk_register(srvtrunk& t) {
    sip_message m = trunk_request(t, "REGISTER");
    m.auth_user = t.username;
    m.auth_password = t.password;

    str contact = str("<sip:") + escape_user_part(account_user(t)) + str("@");
    if (!adr_port_is_empty(t.mapped_address)) {
        str host = print_ip_adr(t.mapped_address.ip, true);
        str_append(contact,
                   host + str(":") + str_from_int(t.mapped_address.port) + str(";transport=udp"));
    } else {
        str_append_cstr(contact, "{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
    }
    str_append(contact, str(";line=") + t.line_id + str(">"));
    if (t.use_instance && !str_is_empty(t.uuid))
        str_append(contact, str(";+sip.instance=\"<") + t.uuid + str(">\""));
    m.contact.emplace_back(contact);
    m.expires = str_from_int(t.register_expires);
    if (!str_is_empty(t.proxy_require))
        sip_message_add_header(m, str("Proxy-Require"), t.proxy_require);
    if (!str_is_empty(t.client_state.header_name)) {
        str value =
            trunk_digest_authorization(t.client_state, str("REGISTER"), uri_print(m.request_uri));
        if (!str_is_empty(value)) sip_message_add_header(m, t.client_state.header_name, value);
    }
    return m;
}

void send_trunk_register(srvtrunk& t) {
    mutex_must_own(srv_run_mutex, "send_trunk_register", 1);
    if (!registers(t) || t.disabled) return;
    clear(t.timer);
    t.stun_transaction = str();
    t.state = trunk_registering;
    sip_message m = build_trunk_register(t);
    trunk_log(t, 7, str_format("Trunk %s: Sending registration to %s", t.trunk_name, t.registrar));
    send_packet(m);
    t.last_register = m;
}

void start_trunk_registration(srvtrunk& t) {
    mutex_must_own(srv_run_mutex, "start_trunk_registration", 1);
    if (t.disabled) {
        trunk_log(t, 5, str_format("Trunk %s is disabled. Not sending registration", t.trunk_name));
        return;
    }
    if (str_is_empty(t.call_id)) {
        t.call_id = random_token(8) + str("@pbx");
        t.from_tag = str_from_unsigned(random_range(1, 0x7fffffff));
        t.line_id = trunk_line_id(t.name);
        index_set(trunk_line_ids, t.line_id, t.name);
        index_set(trunk_register_call_ids, t.call_id, t.name);
        cseq_create(t.call_id, str(), false);
    }
    clear(t.timer);
    send_trunk_discover(t);
}

void send_trunk_discover(srvtrunk& t) {
    mutex_must_own(srv_run_mutex, "send_trunk_discover", 1);
    t.discovery_round = ++last_discovery_round;
    t.discoveries_pending = 0;
    t.trusted_addresses.clear();
    clear_adr_port(t.registrar_address);
    // Each look-up counts before it starts: the routing may answer at once.
    t.discoveries_pending++;
    discover_address(t, t.registrar, true);
    discover_address(t, t.outbound_proxy, false);
    discover_address(t, t.address, false);
    if (--t.discoveries_pending == 0) finish_discovery(t);
}

void send_trunk_keepalive(srvtrunk& t) {
    mutex_must_own(srv_run_mutex, "send_trunk_keepalive", 1);
    sip_message m = trunk_request(t, "OPTIONS");
    send_packet(m);
}

void schedule_trunk_keepalive(srvtrunk& t) {
    // The keep-alive goes to the registration peer, so only a trunk that
    // registers has one.
    if (t.keepalive <= 0 || t.disabled || !registers(t) || str_is_empty(t.registrar)) {
        clear(t.keepalive_timer);
        return;
    }
    callback(t.keepalive_timer, sip_timer_scheduler, time_ns_from_seconds(t.keepalive),
             callback_argument(on_keepalive_timer, t.name));
}

void refresh_trunk_registration() {
    mutex_must_own(srv_run_mutex, "refresh_trunk_registration", 1);
    time_ns now = get_time_ns();
    for (auto& [name, t] : srvtrunks) {
        if (t.disabled || !registers(t)) continue;
        bool expired = t.state == trunk_registered && t.expiry != 0 && now >= t.expiry;
        bool stalled = t.state == trunk_failed && !timeout_is_armed(t.timer);
        if (expired || stalled) start_trunk_registration(t);
    }
}

bool handle_trunk_response(sip_message& response) {
    mutex_must_own(srv_run_mutex, "handle_trunk_response", 1);
    srvtrunk* found = find_from_index(trunk_register_call_ids, response.call_id);
    if (!found) return false;
    srvtrunk& t = *found;
    if (!str_equals_cstr(response.cseq_method, "REGISTER"))
        return true;  // keep-alive: any answer will do
    if (response.status < 200) return true;
    if (response.cseq > t.cseq) t.cseq = response.cseq;
    if (t.last_register.cseq != 0 && response.cseq < t.last_register.cseq)
        return true;  // a stale answer

    str message = str_from_int(response.status) + str(" ") + response.reason;
    if (response.status >= 200 && response.status <= 299) {
        int granted = trunk_granted_interval(response, t.line_id);
        int delay = granted < 0 ? -1 : trunk_refresh_delay(granted, t.fraction, t.minimum);
        srv_post_trunk_status(t.name, message, trunk_status_minor(response.status, delay), str());
        update_next_nonce(t.client_state, response);
        t.state = trunk_registered;
        t.registered_once = true;
        t.registered_transport = response.transport;
        t.registered_from = response.source;
        int lifetime = granted < 0 ? t.register_expires : granted;
        t.expiry = get_time_ns() + time_ns_from_seconds(lifetime);
        int next =
            delay < 0 ? trunk_refresh_delay(t.register_expires, t.fraction, t.minimum) : delay;
        arm_trunk_timer(t, next);
        trunk_log(t, 7, str_format("Trunk %s: Registered, refresh in %d s", t.trunk_name, next));
        return true;
    }
    srv_post_trunk_status(t.name, message, trunk_status_minor(response.status, -1), str());
    str min_expires = str_trim(sip_message_get_header(response, "Min-Expires"), str_whitespace);
    if (response.status == 423 && str_is_number(min_expires) && str_to_int(min_expires) > 0 &&
        str_to_int(min_expires) != t.register_expires) {
        // RFC 3261 §10.2.8: ask again with at least the registrar's minimum.
        t.register_expires = str_to_int(min_expires);
        send_trunk_register(t);
        return true;
    }
    t.state = trunk_failed;
    t.expiry = 0;
    clear_adr_port(t.registered_from);
    t.registered_transport = transport_code();
    trunk_log(t, 4,
              str_format("Trunk %s: Registration failed with %d %s", t.trunk_name, response.status,
                         response.reason));
    arm_trunk_timer(t, trunk_retry_seconds);
    return true;
}

bool trunk_stun_response(const str& datagram, const adr_port& source) {
    mutex_must_own(srv_run_mutex, "trunk_stun_response", 1);
    if (str_length(datagram) < 20 || stun_message_type(datagram) != stun_binding_response)
        return false;
    stun_message answer(datagram, stun_has_magic_cookie(datagram));
    if (!answer.well_formed) return false;
    for (auto& [name, t] : srvtrunks) {
        if (str_is_empty(t.stun_transaction) ||
            !str_equals(t.stun_transaction, answer.transaction_id))
            continue;
        if (!adr_port_equals(source, t.registrar_address)) return false;
        str address;
        int port = 0;
        stun_extract_address(stun_get_attribute(answer, stun_mapped_address), address, port);
        if ((str_length(address) == 4 || str_length(address) == 16) && port > 0 && port <= 65535)
            adr_port_init(t.mapped_address, address, port);
        t.stun_transaction = str();
        send_trunk_register(t);
        return true;
    }
    return false;
}
