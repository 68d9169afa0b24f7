// The trunk record and its form, SetupTrunk and DeleteTrunk, the start-up
// pass and the trunk rows of the pages.
#include "accounts/trunk_record.h"

#include <map>

#include "accounts/account_lookup.h"
#include "accounts/domain_create.h"
#include "accounts/domain_log_levels.h"
#include "accounts/trunk_create.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "link/control/writers_system.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Columns that the form sets, in order, each with its form variable.
const char* const form_columns[][2] = {
    {"type", "type"},
    {"reg_pass", "reg_pass"},
    {"dir", "dir"},
    {"dis", "dis"},
    {"global", "reg_global"},
    {"reg_display", "reg_display"},
    {"reg_account", "reg_account"},
    {"reg_registrar", "reg_registrar"},
    {"wrtc_dest_name", "wrtc_dest_name"},
    {"wrtc_dest_number", "wrtc_dest_number"},
    {"reg_keep", "reg_keep"},
    {"reg_user", "reg_user"},
    {"icid", "icid"},
    {"require", "require"},
    {"outbound_proxy", "outbound_proxy"},
    {"remote_party", "remote_party"},
    {"dial_extension", "dial_extension"},
    {"prefix", "prefix"},
    {"trusted", "trusted"},
    {"redirect", "redirect"},
    {"rfcrtp", "rfcrtp"},
    {"behind_nat", "behind_nat"},
    {"rtcpxr", "rtcpxr"},
    {"analog", "analog"},
    {"rtp_begin", "rtp_begin"},
    {"rtp_end", "rtp_end"},
    {"sip_port", "sip_port"},
    {"prack", "prack"},
    {"send_email", "send_email"},
    {"use_uuid", "use_uuid"},
    {"use_epid", "use_epid"},
    {"ring180", "ring180"},
    {"failover", "failover"},
    {"hru", "hru"},
    {"hf", "hf"},
    {"ht", "ht"},
    {"hpai", "hpai"},
    {"hppi", "hppi"},
    {"hrpi", "hrpi"},
    {"hpr", "hpr"},
    {"hcv", "hcv"},
    {"bcp", "bcp"},
    {"glob", "glob"},
    {"request_timeout", "request_timeout"},
    {"codecs", "codecs"},
    {"codec_lock", "codec_lock"},
    {"pcap", "pcap"},
    {"dtmf_mode", "dtmf_mode"},
    {"expires", "expires"},
    {"fraction", "fraction"},
    {"minimum", "minimum"},
    {"from_user", "from_user"},
    {"from_source", "from_source"},
    {"tel", "tel"},
    {"dtmf", "dtmf"},
    {"aadr", "aadr"},
    {"interoffice", "interoffice"},
    {"dialplan", "dialplan"},
    {"cid_update", "cid_update"},
    {"ignore_18x_sdp", "ignore_18x_sdp"},
    {"user_defined_hdr", "user_defined_hdr"},
    {"hd", "hd"},
    {"cobusy", "cobusy"},
    {"codest", "codest"},
};

// The session variables of the form, in order, each with its column.
const char* const load_columns[][2] = {
    {"tname", "name"},
    {"type", "type"},
    {"dir", "dir"},
    {"dis", "dis"},
    {"reg_global", "global"},
    {"reg_display", "reg_display"},
    {"reg_account", "reg_account"},
    {"wrtc_dest_name", "wrtc_dest_name"},
    {"wrtc_dest_number", "wrtc_dest_number"},
    {"icid", "icid"},
    {"reg_registrar", "reg_registrar"},
    {"reg_keep", "reg_keep"},
    {"reg_user", "reg_user"},
    {"require", "require"},
    {"outbound_proxy", "outbound_proxy"},
    {"remote_party", "remote_party"},
    {"prefix", "prefix"},
    {"dial_extension", "dial_extension"},
    {"trusted", "trusted"},
    {"redirect", "redirect"},
    {"rfcrtp", "rfcrtp"},
    {"behind_nat", "behind_nat"},
    {"rtcpxr", "rtcpxr"},
    {"analog", "analog"},
    {"rtp_begin", "rtp_begin"},
    {"rtp_end", "rtp_end"},
    {"sip_port", "sip_port"},
    {"prack", "prack"},
    {"send_email", "send_email"},
    {"use_uuid", "use_uuid"},
    {"use_epid", "use_epid"},
    {"ring180", "ring180"},
    {"failover", "failover"},
    {"hru", "hru"},
    {"hf", "hf"},
    {"ht", "ht"},
    {"hpai", "hpai"},
    {"hppi", "hppi"},
    {"hrpi", "hrpi"},
    {"hpr", "hpr"},
    {"hcv", "hcv"},
    {"bcp", "bcp"},
    {"glob", "glob"},
    {"request_timeout", "request_timeout"},
    {"codecs", "codecs"},
    {"codec_lock", "codec_lock"},
    {"pcap", "pcap"},
    {"dtmf_mode", "dtmf_mode"},
    {"expires", "expires"},
    {"fraction", "fraction"},
    {"minimum", "minimum"},
    {"from_user", "from_user"},
    {"from_source", "from_source"},
    {"tel", "tel"},
    {"dtmf", "dtmf"},
    {"aadr", "aadr"},
    {"interoffice", "interoffice"},
    {"dialplan", "dialplan"},
    {"cid_update", "cid_update"},
    {"ignore_18x_sdp", "ignore_18x_sdp"},
    {"user_defined_hdr", "user_defined_hdr"},
    {"hd", "hd"},
    {"cobusy", "cobusy"},
    {"codest", "codest"},
};

str field_of(const str_map& fields, const char* name) {
    auto it = fields.find(str(name));
    return it == fields.end() ? str_empty : it->second;
}

void log_trunk(int domain_id, int level, const str& text) {
    log_with_domain(LOG_TRUNK, level, domain_id, text);
}

}  // namespace

void add_trunk(form_session& session, str_map& fields) {
    remove_session_variable(session, "dom_exists");
    remove_session_variable(session, "dom_name");
    str name = str_trim(field_of(fields, "name"), str_space);
    if (!is_valid_object_name(name)) {
        set_session_variable(session, "dom_name", str_true);
        set_session_variable(session, "tname", name);
        return;
    }
    str trunk_text = field_of(fields, "trunk");
    str domain = session_variable(session, "domain");
    int domain_id = str_to_int(domain);
    int trunk_id = str_to_int(trunk_text);
    bool is_new = str_is_empty(trunk_text);
    if (!row_exists(domains, domain_id) ||
        (!is_new && !row_in_domain(trunks, trunk_id, domain_id))) {
        log_trunk(domain_id, 3,
                  str_format("Trunk %s not saved: no trunk %s in domain %s", name, trunk_text,
                             get_domain_name(domain_id)));
        fields.erase(str("trunk"));
        return;
    }
    int32_t holder = find_row(trunks, str("domain"), domain, str("name"), name);
    if (holder != 0 && (is_new || holder != trunk_id)) {
        set_session_variable(session, "dom_exists", str_true);
        set_session_variable(session, "name", name);
        log_trunk(
            domain_id, 7,
            str_format("Trunk %s in domain %s already exists", name, get_domain_name(domain_id)));
        return;
    }
    if (is_new) {
        trunk_id = new_row(trunks, false);
        if (trunk_id == 0) return;
        ensure_default_dial_plan(domain_id, trunk_id);
        log_trunk(domain_id, 7,
                  str_format("Adding new trunk %s (id=%d, type=%s) in domain %s", name, trunk_id,
                             field_of(fields, "type"), get_domain_name(domain_id)));
        fields[str("trunk")] = str_from_int(trunk_id);
        set_cell(trunks, trunk_id, "uuid", make_urn_uuid(), false, false);
        set_cell(trunks, trunk_id, "domain", domain, false, false);
    }
    set_cell(trunks, trunk_id, "name", name, false, false);
    for (const auto& c : form_columns) {
        const char* fallback = "";
        if (str_equals_cstr(str(c[0]), "hru") || str_equals_cstr(str(c[0]), "ht"))
            fallback = "{request-uri}";
        else if (str_equals_cstr(str(c[0]), "hf"))
            fallback = "{trunk}";
        set_trunk_cell_from_form(trunk_id, str(c[0]), fields, str(c[1]), str(fallback));
    }
    set_cell(trunks, trunk_id, "name", name, true, true);
    remove_session_variable(session, "name");
}

void load_trunk_form(form_session& session, const str& trunk_id) {
    int id = str_to_int(trunk_id);
    if (!row_in_domain(trunks, id, str_to_int(session_variable(session, "domain")))) {
        log_format(LOG_TRUNK, 3, "Trunk %s is no trunk of the session's domain", trunk_id);
        return;
    }
    set_session_variable(session, "trunk", trunk_id);
    for (const auto& c : load_columns)
        set_session_variable(session, c[0], get(trunks, id, c[1]));
}

str domain_alias_names(int domain_id) {
    str out;
    for (int32_t a : select_rows(domain_alias, str("domain"), str_from_int(domain_id))) {
        if (!str_is_empty(out)) str_append_char(out, ' ');
        str_append(out, get(domain_alias, a, "name"));
    }
    return out;
}

void setup_trunk(int trunk_id) {
    if (!row_exists(trunks, trunk_id)) return;
    auto cell = [trunk_id](const char* column) { return get(trunks, trunk_id, column); };
    int domain_id = str_to_int(cell("domain"));
    setup_trunk_values v;
    v.domain = domain_id;
    v.name = str_from_int(trunk_id);
    v.trunk_name = cell("name");
    v.display_name = cell("reg_display");
    v.type = cell("type");
    if (str_equals_cstr(v.type, "register")) v.account = cell("reg_account");
    v.registrar = cell("reg_registrar");
    v.username = cell("reg_user");
    v.password = cell("reg_pass");
    v.outbound_proxy = cell("outbound_proxy");
    v.expires = cell("expires");
    v.fraction = cell("fraction");
    v.minimum = cell("minimum");
    v.keepalive = cell("reg_keep");
    v.request_timeout = cell("request_timeout");
    v.rfc_rtp = cell("rfcrtp");
    v.analog_trunk = cell("analog");
    v.support_prack = cell("prack");
    v.dtmf = cell("dtmf");
    v.use_uuid = cell("use_uuid");
    v.uuid = cell("uuid");
    v.inter_office = cell("interoffice");
    v.direction = cell("dir");
    v.disabled = cell("dis");
    v.proxy_require = cell("require");
    v.address = cell("aadr");
    v.domains = domain_alias_names(domain_id);
    str_set numbers;
    for (int32_t a : select_rows(user_alias, str("domain"), str_from_int(domain_id))) {
        str name = get(user_alias, a, "name");
        if (str_char_at(name, 0) == '+') numbers.insert(name);
    }
    v.did = join_set(numbers);
    str area = get(domains, domain_id, "area_code");
    v.area_code = str_char_at(area, 0) == '0' ? str_from(area, 1) : area;
    v.country_code = get(domains, domain_id, "country_code");
    v.cid_update = cell("cid_update");
    v.rtp_begin = cell("rtp_begin");
    v.rtp_end = cell("rtp_end");
    v.rtcp_xr = cell("rtcpxr");
    v.behind_nat = cell("behind_nat");
    v.sip_port = str_to_int(cell("sip_port"));
    ctrl_post_setup_trunk(v);
}

void trunk_changed(const str&, int32_t trunk_id) {
    if (str_is_empty(get(trunks, trunk_id, "name")))
        ctrl_post_delete_trunk(str_from_int(trunk_id));
    else
        setup_trunk(trunk_id);
}

void init_trunks() {
    mutex_lock(ctrl_run_mutex, "init_trunks", 1);
    for (int32_t t = first(trunks); t; t = next_row(trunks, t)) {
        set_cell(trunks, t, "status", str_empty, true, false);
        set_cell(trunks, t, "minor", str_empty, true, false);
        setup_trunk(t);
    }
    set_change_callback(trunks, trunk_changed);
    mutex_unlock(ctrl_run_mutex, "init_trunks", 2);
}

str trunk_rows(const str& domain_text, const str& row_template) {
    std::multimap<str, int32_t, str_less_fn> by_name;
    for (int32_t t : select_rows(trunks, str("domain"), domain_text))
        by_name.emplace(get(trunks, t, "name"), t);
    str out;
    for (const auto& [name, id] : by_name) {
        str row;
        int n = str_length(row_template);
        for (int i = 0; i < n; i++) {
            unsigned char c = str_char_at(row_template, i);
            unsigned char next = str_char_at(row_template, i + 1);
            if (c == '$' && i + 1 < n && (next == '1' || next == '2' || next == '$')) {
                if (next == '1') str_append(row, str_from_int(id));
                if (next == '2') str_append(row, name);
                if (next == '$') str_append_char(row, '$');
                i++;
            } else {
                str_append_char(row, c);
            }
        }
        str_append(out, str_format("<tr>%s%s</tr>\r\n", str_empty, row));
    }
    return out;
}

void select_domain_trunks(int domain_id, std::set<int>& out) {
    for (int32_t t : select_rows(trunks, str("domain"), str_from_int(domain_id)))
        if (!str_equals_cstr(get(trunks, t, "dis"), "true")) out.insert(t);
    for (int32_t t = first(trunks); t; t = next_row(trunks, t))
        if (str_equals_cstr(get(trunks, t, "global"), "true") &&
            !str_equals_cstr(get(trunks, t, "dis"), "true"))
            out.insert(t);
}
