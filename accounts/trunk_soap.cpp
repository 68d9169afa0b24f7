// Trunks created, updated and deleted over SOAP.
#include "accounts/trunk_soap.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/domain_create.h"
#include "accounts/trunk_create.h"
#include "base/log.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Columns set from the field of the same name, in order; "true" for those of
// which only the text up to the first blank is taken.
const struct {
    const char* column;
    bool first_word;
} soap_columns[] = {
    {"type", false},
    {"reg_pass", false},
    {"dir", false},
    {"dis", false},
    {"global", false},
    {"reg_display", false},
    {"reg_account", true},
    {"reg_registrar", true},
    {"wrtc_dest_name", true},
    {"wrtc_dest_number", true},
    {"reg_keep", true},
    {"reg_user", true},
    {"icid", true},
    {"require", false},
    {"outbound_proxy", true},
    {"remote_party", false},
    {"dial_extension", false},
    {"prefix", false},
    {"trusted", false},
    {"redirect", false},
    {"rfcrtp", false},
    {"behind_nat", false},
    {"rtcpxr", false},
    {"analog", false},
    {"rtp_begin", false},
    {"rtp_end", false},
    {"sip_port", false},
    {"prack", false},
    {"send_email", false},
    {"use_uuid", false},
    {"ring180", false},
    {"failover", false},
    {"hru", false},
    {"hf", false},
    {"ht", false},
    {"hpai", false},
    {"hppi", false},
    {"hrpi", false},
    {"hpr", false},
    {"hcv", false},
    {"bcp", false},
    {"glob", false},
    {"request_timeout", false},
    {"codecs", false},
    {"codec_lock", false},
    {"pcap", false},
    {"dtmf_mode", false},
    {"expires", false},
    {"fraction", false},
    {"minimum", false},
    {"from_user", false},
    {"from_source", false},
    {"tel", false},
    {"dtmf", false},
    {"aadr", false},
    {"interoffice", false},
    {"dialplan", false},
    {"cid_update", false},
    {"ignore_18x_sdp", false},
    {"user_defined_hdr", false},
    {"hd", false},
    {"cobusy", false},
    {"codest", false},
};

str field_of(const str_map& fields, const char* name) {
    auto it = fields.find(str(name));
    return it == fields.end() ? str_empty : it->second;
}

// The first word: leading blanks skipped, ending at a blank, tab, CR or LF.
str first_word(const str& value) {
    str rest = str_trim_left(value, str_whitespace);
    int end = 0;
    while (end < str_length(rest) && !char_in_set(str_char_at(rest, end), str_whitespace))
        end++;
    return str_left(rest, end);
}

bool has_field(const str_map& fields, const char* name) {
    return fields.find(str(name)) != fields.end();
}

}  // namespace

int save_trunk_from_fields(form_session& session, str_map& fields) {
    remove_session_variable(session, "dom_exists");
    remove_session_variable(session, "dom_name");
    str name = str_trim(field_of(fields, "name"), str_whitespace);
    if (!is_valid_object_name(name)) {
        set_session_variable(session, "dom_name", str_true);
        set_session_variable(session, "name", name);
        return 0;
    }
    str trunk_text = field_of(fields, "trunk");
    str domain = session_variable(session, "domain");
    int domain_id = str_to_int(domain);
    bool is_new = str_is_empty(trunk_text);
    int trunk_id = str_to_int(trunk_text);
    int32_t holder = find_row(trunks, str("domain"), domain, str("name"), name);
    if (holder != 0 && (is_new || holder != trunk_id)) {
        set_session_variable(session, "dom_exists", str_true);
        set_session_variable(session, "name", name);
        return 0;
    }
    if (!row_exists(domains, domain_id) ||
        (!is_new && !row_in_domain(trunks, trunk_id, domain_id))) {
        log_format(LOG_SOAP, 3, "Trunk %s is no trunk of domain %s", trunk_text,
                   get_domain_name(domain_id));
        return 0;
    }
    if (is_new) {
        trunk_id = new_row(trunks, false);
        if (trunk_id == 0) return 0;
        ensure_default_dial_plan(domain_id, trunk_id);
        fields[str("trunk")] = str_from_int(trunk_id);
        set_cell(trunks, trunk_id, "uuid", make_urn_uuid(), false, false);
    }
    set_cell(trunks, trunk_id, "name", name, false, false);
    set_cell(trunks, trunk_id, "domain", domain, false, false);
    for (const auto& c : soap_columns) {
        str value = field_of(fields, c.column);
        if (c.first_word) value = first_word(value);
        set_cell(trunks, trunk_id, c.column, value, false, false);
    }
    write_row(trunks, trunk_id, true);
    remove_session_variable(session, "name");
    return trunk_id;
}

bool delete_trunk(form_session& session, int trunk_id) {
    if (!row_in_domain(trunks, trunk_id, str_to_int(session_variable(session, "domain")))) {
        log_format(LOG_SOAP, 3, "Trunk %d is no trunk of the session's domain", trunk_id);
        return false;
    }
    hooks.update_colines(trunk_id, str_empty, str_empty, session);
    delete_rows(dial_plan_entry, str("trunk"), str_from_int(trunk_id));
    delete_row(trunks, trunk_id);
    return true;
}

int soap_create_trunk(str_map& fields) {
    int domain_id = find_domain_exact(field_of(fields, "domain"));
    if (!has_field(fields, "name") || domain_id == 0) {
        log_format(LOG_SOAP, 3, "CreateTrunk: no domain %s", field_of(fields, "domain"));
        return 0;
    }
    form_session session;
    session.level = 0;
    set_session_variable(session, "domain", str_from_int(domain_id));
    int id = save_trunk_from_fields(session, fields);
    if (id == 0) log_format(LOG_SOAP, 3, "There was a problem in creating the trunk");
    return id;
}

bool soap_delete_trunk(const str_map& fields, form_session& session) {
    str name = field_of(fields, "name");
    str domain_name = field_of(fields, "domain");
    int domain_id = find_domain_exact(domain_name);
    bool deleted = false;
    if (domain_id != 0 && !str_is_empty(name) && may_access_domain(session, domain_id)) {
        form_session scoped = session;
        set_session_variable(scoped, "domain", str_from_int(domain_id));
        for (int32_t t : select_rows(trunks, str("domain"), str_from_int(domain_id)))
            if (str_equals(get(trunks, t, "name"), name)) deleted |= delete_trunk(scoped, t);
    }
    if (!deleted)
        log_format(LOG_SOAP, 3, "trunk(%s) does not exists in domain (%s)", name, domain_name);
    return deleted;
}
