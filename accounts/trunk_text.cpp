// Trunk text export and import.
#include "accounts/trunk_text.h"

#include <map>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/domain_create.h"
#include "base/format.h"
#include "base/log.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

struct trunk_key {
    const char* export_key;
    const char* column;  // nullptr: not a column
    const char* import_key;
};

// The lines of the text in order. "Name" is read back under "tname" and
// "BehindNat" under "behind_nat", so an exported text changes neither.
const trunk_key trunk_keys[] = {
    {"Name", "name", "tname"},
    {"Type", "type", "type"},
    {"RegPass", "reg_pass", "regpass"},
    {"Direction", "dir", "direction"},
    {"Disabled", "dis", "disabled"},
    {"Global", "global", "global"},
    {"Display", "reg_display", "display"},
    {"RegAccount", "reg_account", "regaccount"},
    {"RegRegistrar", "reg_registrar", "regregistrar"},
    {"WrtcDestName", "wrtc_dest_name", "wrtcdestname"},
    {"WrtcDestNumber", "wrtc_dest_number", "wrtcdestnumber"},
    {"RegKeep", "reg_keep", "regkeep"},
    {"RegUser", "reg_user", "reguser"},
    {"Icid", "icid", "icid"},
    {"Require", "require", "require"},
    {"OutboundProxy", "outbound_proxy", "outboundproxy"},
    {"Ani", "remote_party", "ani"},
    {"DialExtension", "dial_extension", "dialextension"},
    {"Prefix", "prefix", "prefix"},
    {"Trusted", "trusted", "trusted"},
    {"AcceptRedirect", "redirect", "acceptredirect"},
    {"RfcRtp", "rfcrtp", "rfcrtp"},
    {"BehindNat", "behind_nat", "behind_nat"},
    {"RtcpXr", "rtcpxr", "rtcpxr"},
    {"Analog", "analog", "analog"},
    {"RtpBegin", "rtp_begin", "rtpbegin"},
    {"RtpEnd", "rtp_end", "rtpend"},
    {"SipPort", "sip_port", "sipport"},
    {"Prack", "prack", "prack"},
    {"SendEmail", "send_email", "sendemail"},
    {"UseUuid", "use_uuid", "useuuid"},
    {"Ring180", "ring180", "ring180"},
    {"Failover", "failover", "failover"},
    {"HeaderRequestUri", "hru", "headerrequesturi"},
    {"HeaderFrom", "hf", "headerfrom"},
    {"HeaderTo", "ht", "headerto"},
    {"HeaderPai", "hpai", "headerpai"},
    {"HeaderPpi", "hppi", "headerppi"},
    {"HeaderRpi", "hrpi", "headerrpi"},
    {"HeaderPrivacy", "hpr", "headerprivacy"},
    {"HeaderRpiCharging", "hcv", "headerrpicharging"},
    {"BlockCidPrefix", "bcp", "blockcidprefix"},
    {"Glob", "glob", "glob"},
    {"RequestTimeout", "request_timeout", "requesttimeout"},
    {"Codecs", "codecs", "codecs"},
    {"CodecLock", "codec_lock", "codeclock"},
    {"Pcap", "pcap", "pcap"},
    {"DtmfMode", "dtmf_mode", "dtmfmode"},
    {"Expires", "expires", "expires"},
    {"Fraction", "fraction", "fraction"},
    {"Minimum", "minimum", "minimum"},
    {"FromUser", "from_user", "fromuser"},
    {"FromSource", "from_source", "fromsource"},
    {"Tel", "tel", "tel"},
    {"TranscodeDtmf", "dtmf", "transcodedtmf"},
    {"AssociatedAddresses", "aadr", "associatedaddresses"},
    {"InterOffice", "interoffice", "interoffice"},
    {"DialPlan", "dialplan", "dialplan"},
    {"UseEpid", "use_epid", "useepid"},
    {"CidUpdate", "cid_update", "cidupdate"},
    {"Ignore18xSDP", "ignore_18x_sdp", "ignore18xsdp"},
    {"UserHdr", "user_defined_hdr", "userhdr"},
    {"Diversion", "hd", "diversion"},
    {"CoBusy", "cobusy", "cobusy"},
    {"CoDest", "codest", "codest"},
    {"Colines", nullptr, "colines"},
    {"DialogPermission", nullptr, "dialogpermission"},
};

const char* const password_mask = "********";

str one_line(const str& value) {
    str out = value;
    for (int i = 0; i < str_length(out); i++) {
        unsigned char c = str_char_at(out, i);
        if (c == '\r' || c == '\n') str_set_char_at(out, i, ' ');
    }
    return out;
}

const trunk_key* find_import_key(const str& key) {
    for (const trunk_key& k : trunk_keys)
        if (str_equals_cstr(key, k.import_key)) return &k;
    return nullptr;
}

}  // namespace

str export_trunk_text(int trunk_id) {
    if (!row_exists(trunks, trunk_id)) return str_empty;
    str coline_list, dialog_permission;
    hooks.get_trunk_colines(trunk_id, coline_list, dialog_permission);
    str out = str_format("# Trunk %d in domain %s\r\n", trunk_id,
                         get_domain_name(str_to_int(get(trunks, trunk_id, "domain"))));
    for (const trunk_key& k : trunk_keys) {
        str value;
        if (!k.column)
            value = str_equals_cstr(str(k.export_key), "Colines") ? coline_list : dialog_permission;
        else if (str_equals_cstr(str(k.column), "reg_pass"))
            value = str(password_mask);
        else
            value = get(trunks, trunk_id, k.column);
        str_append(out, str_format("%S: %s\r\n", k.export_key, one_line(value)));
    }
    return out;
}

bool import_trunk_text(int trunk_id, const str& text, form_session& session) {
    int domain_id = str_to_int(session_variable(session, "domain"));
    if (!row_in_domain(trunks, trunk_id, domain_id)) {
        log_format(LOG_TRUNK, 3, "Could not save trunk because it affects another domain");
        return false;
    }
    std::map<str, str, str_less_fn> new_cells;
    str coline_list, dialog_permission;
    str buffer = text;
    while (!str_is_empty(buffer)) {
        str line = str_take_line(buffer);
        int colon = str_find(line, str(":"));
        str key = colon < 0 ? line : str_left(line, colon);
        str value;
        if (colon == 0) {  // colons at the very start are skipped
            str rest = str_trim_left_char(line, ':');
            colon = str_find(rest, str(":"));
            key = colon < 0 ? rest : str_left(rest, colon);
            line = rest;
        }
        key = str_lower(str_trim(key, str_whitespace));
        if (str_is_empty(key) || str_char_at(key, 0) == '#') continue;
        if (colon >= 0)
            value = str_trim(str_trim_left_char(str_from(line, colon), ':'), str_whitespace);
        const trunk_key* k = find_import_key(key);
        if (!k) continue;
        if (!k->column) {
            if (str_equals_cstr(key, "colines"))
                coline_list = value;
            else
                dialog_permission = value;
        } else if (!str_equals_cstr(str(k->column), "reg_pass") ||
                   !str_equals_cstr(value, password_mask)) {
            new_cells[str(k->column)] = value;
        }
    }
    auto name = new_cells.find(str("name"));
    if (name != new_cells.end()) {
        int32_t holder =
            find_row(trunks, str("domain"), str_from_int(domain_id), str("name"), name->second);
        if (!is_valid_object_name(name->second) || (holder != 0 && holder != trunk_id)) {
            log_format(LOG_TRUNK, 3, "Trunk %d not changed: the name %s is not valid or taken",
                       trunk_id, name->second);
            return false;
        }
    }
    for (const auto& [column, value] : new_cells)
        set_cell(trunks, trunk_id, column, value, false, false);
    write_row(trunks, trunk_id, true);
    hooks.update_colines(trunk_id, coline_list, dialog_permission, session);
    return true;
}
