// SetupTrunk, DeleteTrunk and ReplicateDomains, kept in order of posting
// until the internal message link carries them.
#include "link/trunk_post.h"

#include <cstddef>

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

std::deque<message_elements> posted_setup_trunks;
std::deque<str> posted_delete_trunks;
std::deque<std::vector<std::pair<int, std::vector<str>>>> posted_domain_lists;

namespace {

const size_t kept_messages = 256;

template <class T>
void keep(std::deque<T>& list, const T& item) {
    list.push_back(item);
    if (list.size() > kept_messages) list.pop_front();
}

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
    keep(posted_setup_trunks, setup_trunk_elements(v));
}

void ctrl_post_delete_trunk(const str& name) {
    keep(posted_delete_trunks, name);
}

void ctrl_post_replicate_domains() {
    std::vector<std::pair<int, std::vector<str>>> list;
    for (int32_t d = first(domains); d; d = next_row(domains, d)) {
        std::vector<str> names;
        for (int32_t a : select_rows(domain_alias, str("domain"), str_from_int(d)))
            names.push_back(get(domain_alias, a, "name"));
        list.emplace_back(d, names);
    }
    keep(posted_domain_lists, list);
}

void clear_posted_trunk_messages() {
    posted_setup_trunks.clear();
    posted_delete_trunks.clear();
    posted_domain_lists.clear();
}
