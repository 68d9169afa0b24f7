// Writers of the system messages. Values are written escaped, numbers as
// digits; children follow the order the server half's readers document.
#include "link/control/writers_system.h"

#include "base/log.h"
#include "base/time_text.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_post.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

void ctrl_post_setting(const str& name, const str& value) {
    str children;
    append_child(children, "Name", name);
    append_child(children, "Value", value);
    ctrl_post_soap(message_element("Setting", children));
}

void ctrl_post_replicate_domains() {
    str children;
    for (int32_t d = first(domains); d; d = next_row(domains, d)) {
        str domain;
        append_number(domain, "ID", int(d));
        for (int32_t a : select_rows(domain_alias, str("domain"), str_from_int(d)))
            append_child(domain, "Alias", get(domain_alias, a, "name"));
        str_append_cstr(children, "<Domain>");
        str_append(children, domain);
        str_append_cstr(children, "</Domain>");
    }
    ctrl_post_soap(message_element("ReplicateDomains", children));
}

void ctrl_post_cseq_load() {
    time_ms now = time_ms_now();
    for (int32_t row = first(cseqs); row; row = next_row(cseqs, row)) {
        if (time_ms_parse(get(cseqs, row, "e")) < now) {
            delete_row(cseqs, row);
            continue;
        }
        str children;
        append_child(children, "CallId", get(cseqs, row, "i"));
        append_child(children, "Tag", get(cseqs, row, "t"));
        append_unsigned(children, "Number", str_to_unsigned(get(cseqs, row, "n")));
        ctrl_post_soap(message_element("CSeqLoad", children));
    }
}

void ctrl_post_reset() {
    ctrl_post_soap(message_element("Reset", str_empty));
}

void ctrl_post_refresh_trunk_registration() {
    ctrl_post_soap(message_element("RefreshTrunkRegistration", str_empty));
}

namespace {

void add(message_elements& out, const char* name, const str& value) {
    out.emplace_back(str(name), value);
}

void add_if_set(message_elements& out, const char* name, const str& value) {
    if (!str_is_empty(value)) add(out, name, value);
}

}  // namespace

message_elements setup_trunk_elements(const setup_trunk_values& v) {
    message_elements e;
    add(e, "Domain", str_from_int(v.domain));
    add(e, "Name", v.name);
    add(e, "TrunkName", v.trunk_name);
    add(e, "DisplayName", v.display_name);
    add(e, "Type", v.type);
    add(e, "Account", v.account);
    add(e, "Registrar", v.registrar);
    add(e, "Username", v.username);
    add(e, "Password", v.password);
    add(e, "OutboundProxy", v.outbound_proxy);
    add(e, "Expires", v.expires);
    add(e, "Fraction", v.fraction);
    add(e, "Minimum", v.minimum);
    add(e, "Keepalive", v.keepalive);
    add(e, "RequestTimeout", v.request_timeout);
    add(e, "RfcRtp", v.rfc_rtp);
    add(e, "AnalogTrunk", v.analog_trunk);
    add(e, "SupportPrack", v.support_prack);
    add(e, "DTMF", v.dtmf);
    add(e, "UseUUID", v.use_uuid);
    add(e, "UUID", v.uuid);
    add(e, "InterOffice", v.inter_office);
    add_if_set(e, "Direction", v.direction);
    add_if_set(e, "Disabled", v.disabled);
    add_if_set(e, "ProxyRequire", v.proxy_require);
    add_if_set(e, "Address", v.address);
    add(e, "Domains", v.domains);
    add(e, "DID", v.did);
    add(e, "AreaCode", v.area_code);
    add(e, "CountryCode", v.country_code);
    add_if_set(e, "CidUpdate", v.cid_update);
    add(e, "RtpBegin", v.rtp_begin);
    add(e, "RtpEnd", v.rtp_end);
    add(e, "RtcpXr", v.rtcp_xr);
    add(e, "BehindNat", v.behind_nat);
    add(e, "SipPort", str_from_int(v.sip_port));
    return e;
}

void ctrl_post_setup_trunk(const setup_trunk_values& v) {
    str children;
    for (const auto& [name, value] : setup_trunk_elements(v))
        append_child(children, name, value);
    ctrl_post_soap(message_element("SetupTrunk", children));
}

void ctrl_post_delete_trunk(const str& name) {
    str children;
    append_child(children, "Name", name);
    ctrl_post_soap(message_element("DeleteTrunk", children));
}

void ctrl_post_reregister_trunk(const str& name) {
    str children;
    append_child(children, "Name", name);
    ctrl_post_soap(message_element("ReregisterTrunk", children));
}

bool ctrl_post_dns_request(const str& name, const str& reference, const str& type) {
    if (str_is_empty(name)) {
        log_format(LOG_DNS, 6, "DNS: Not asking for an empty name (%s)", reference);
        return false;
    }
    str children;
    append_child(children, "Adr", name);
    append_opt(children, "Type", type);
    append_child(children, "Arg", reference);
    ctrl_post_soap(message_element("DNSRequest", children));
    return true;
}
