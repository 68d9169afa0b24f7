// SetupTrunk, DeleteTrunk, ReregisterTrunk and RefreshTrunkRegistration:
// children taken in document order by their local names, values unescaped.
#include "sip/trunk/trunk_soap.h"
#include "sip/transaction/cseq_store.h"

#include "base/mutex.h"
#include "base/text_utils.h"
#include "link/common/link_message.h"
#include "link/srv_registry.h"
#include "net/run_locks.h"
#include "sip/sip_transport.h"
#include "sip/transport/sip_receive.h"
#include "sip/trunk/srvtrunk.h"
#include "sip/trunk/trunk_registration.h"

namespace {

// An optional blank or minus, then digits only.
bool is_keepalive_number(const str& text) {
    int i = 0, n = str_length(text);
    if (i < n && (str_char_at(text, i) == ' ' || str_char_at(text, i) == '-')) i++;
    if (i >= n) return false;
    for (; i < n; i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

bool true_any_case(const str& text) {
    return str_equals_nocase_cstr(text, "true");
}

int setting_number(const char* name, int fallback) {
    str value = sip_read_setting(srv_setting_index(name));
    return str_is_empty(value) ? fallback : str_to_int(value);
}

// The children of SetupTrunk, unescaped; absent ones stay empty.
struct setup_values {
    str name, type, trunk_name, display_name, account, registrar, username, password, expires,
        fraction, minimum, keepalive, request_timeout, outbound_proxy, domains, rfc_rtp,
        analog_trunk, support_prack, dtmf, use_uuid, sip_port, direction, disabled, proxy_require,
        uuid, did, area_code, country_code, address, cid_update, rtp_begin, rtp_end, domain,
        rtcp_xr, behind_nat;
    bool has_rtp_begin = false, has_rtp_end = false, has_request_timeout = false;
};

struct child_slot {
    const char* name;
    str setup_values::*member;
};

const child_slot setup_children[] = {
    {"Name", &setup_values::name},
    {"Type", &setup_values::type},
    {"TrunkName", &setup_values::trunk_name},
    {"DisplayName", &setup_values::display_name},
    {"Account", &setup_values::account},
    {"Registrar", &setup_values::registrar},
    {"Username", &setup_values::username},
    {"Password", &setup_values::password},
    {"Expires", &setup_values::expires},
    {"Fraction", &setup_values::fraction},
    {"Minimum", &setup_values::minimum},
    {"Keepalive", &setup_values::keepalive},
    {"RequestTimeout", &setup_values::request_timeout},
    {"OutboundProxy", &setup_values::outbound_proxy},
    {"Domains", &setup_values::domains},
    {"RfcRtp", &setup_values::rfc_rtp},
    {"AnalogTrunk", &setup_values::analog_trunk},
    {"SupportPrack", &setup_values::support_prack},
    {"DTMF", &setup_values::dtmf},
    {"UseUUID", &setup_values::use_uuid},
    {"SipPort", &setup_values::sip_port},
    {"Direction", &setup_values::direction},
    {"Disabled", &setup_values::disabled},
    {"ProxyRequire", &setup_values::proxy_require},
    {"UUID", &setup_values::uuid},
    {"DID", &setup_values::did},
    {"AreaCode", &setup_values::area_code},
    {"CountryCode", &setup_values::country_code},
    {"Address", &setup_values::address},
    {"CidUpdate", &setup_values::cid_update},
    {"RtpBegin", &setup_values::rtp_begin},
    {"RtpEnd", &setup_values::rtp_end},
    {"Domain", &setup_values::domain},
    {"RtcpXr", &setup_values::rtcp_xr},
    {"BehindNat", &setup_values::behind_nat},
};

setup_values read_setup(const link_message& message) {
    setup_values v;
    for (int i = 0; i < message.child_count; i++) {
        for (const child_slot& slot : setup_children) {
            if (!link_child_is(message, i, slot.name)) continue;
            v.*slot.member = link_child_text(message, i);
            if (slot.member == &setup_values::rtp_begin) v.has_rtp_begin = true;
            if (slot.member == &setup_values::rtp_end) v.has_rtp_end = true;
            break;
        }
    }
    v.has_request_timeout = is_keepalive_number(v.request_timeout);
    return v;
}

// An empty number child counts as absent: the control half writes its
// empty cells as empty children, and a Fraction of 0 would re-register
// every Minimum seconds.
str or_default(const str& value, const char* fallback) {
    return str_is_empty(str_trim(value, str_whitespace)) ? str(fallback) : value;
}

void apply_setup(srvtrunk& t, const setup_values& v) {
    t.type = v.type;
    t.trunk_name = v.trunk_name;
    t.display_name = v.display_name;
    t.account = v.account;
    t.registrar = v.registrar;
    t.username = str_is_empty(v.username) ? v.account : v.username;
    t.password = v.password;
    t.expires = or_default(v.expires, "3600");
    t.register_expires = str_to_int(t.expires) > 0 ? str_to_int(t.expires) : 3600;
    t.fraction = str_to_int(or_default(v.fraction, "128"));
    t.minimum = str_to_int(or_default(v.minimum, "10"));
    if (is_keepalive_number(v.keepalive)) {
        t.keepalive = str_to_int(v.keepalive);
        t.keepalive_kind = 0;
    } else {
        t.keepalive = 0;
    }
    t.request_timeout = v.has_request_timeout ? str_to_int(v.request_timeout)
                                              : setting_number("max_ring_duration", 60) + 32;
    t.outbound_proxy = v.outbound_proxy;
    t.domains = split_to_set(v.domains, ' ');
    t.rfc_rtp = true_any_case(v.rfc_rtp);
    t.analog_trunk = true_any_case(v.analog_trunk);
    // The control half passes its prack column unchanged: "true" there
    // switches reliable provisional responses off.
    t.prack = !true_any_case(v.support_prack);
    t.dtmf = true_any_case(v.dtmf);
    if (str_equals_cstr(v.use_uuid, "false"))
        t.use_instance = true;
    else if (!str_is_empty(v.use_uuid))
        t.use_instance = false;
    t.sip_port = str_to_int(v.sip_port);
    t.direction = v.direction;
    t.disabled = str_equals_cstr(v.disabled, "true");
    t.proxy_require = v.proxy_require;
    t.uuid = v.uuid;
    t.did = split_to_set(v.did, ' ');
    t.area_code = v.area_code;
    t.country_code = v.country_code;
    t.address = v.address;
    t.cid_update = v.cid_update;
    t.rtp_begin = v.has_rtp_begin ? str_to_int(v.rtp_begin) : setting_number("port_begin", 0);
    t.rtp_end = v.has_rtp_end ? str_to_int(v.rtp_end) : setting_number("port_end", 0);
    t.domain = str_to_int(v.domain);
    t.rtcp_xr = true_any_case(v.rtcp_xr);
    t.behind_nat = true_any_case(v.behind_nat);
    t.registered_once = false;
}

str name_child(const link_message& message) {
    return last_child_text(message, "Name");
}

}  // namespace

void soap_setup_trunk(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_setup_trunk", 1);
    setup_values v = read_setup(message);
    srvtrunk& t = take_srvtrunk(v.name);
    apply_setup(t, v);
    schedule_trunk_keepalive(t);
    if (str_equals_cstr(t.type, "wrtc")) {
        auto old = trunk_line_ids.entries.find(t.line_id);
        if (old != trunk_line_ids.entries.end() && str_equals(old->second, t.name))
            trunk_line_ids.entries.erase(old);
        t.line_id = trunk_line_id(t.uuid);
        index_set(trunk_line_ids, t.line_id, t.name);
        return;
    }
    if (!str_is_empty(t.account)) {
        if (t.disabled) clear(t.timer);
        start_trunk_registration(t);
    } else {
        send_trunk_discover(t);
    }
}

void soap_delete_trunk(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_delete_trunk", 1);
    str name = name_child(message);
    srvtrunk* t = find_srvtrunk(name);
    if (!t) return;
    str call_id = t->call_id;
    erase_srvtrunk(name);
    if (!str_is_empty(call_id)) cseq_delete(call_id, str());
}

void soap_reregister_trunk(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_reregister_trunk", 1);
    srvtrunk* t = find_srvtrunk(name_child(message));
    if (!t) return;
    if (!str_is_empty(t->account))
        start_trunk_registration(*t);
    else
        send_trunk_discover(*t);
}

void soap_refresh_trunk_registration(const link_message&) {
    refresh_trunk_registration();
}
