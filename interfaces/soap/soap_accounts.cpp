// Account operations over SOAP: create, change and delete accounts of every
// type. Names go through the account model's creation and deletion, and
// extension columns through its setting routine, as for the account pages.
#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "accounts/domain_removal.h"
#include "accounts/form_session.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "interfaces/soap/soap_account_fields.h"
#include "interfaces/soap/soap_operations.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// The types an account may be created with here. CO-line accounts belong to
// their trunk, which makes and removes them.
const char* const creatable_types[] = {"extensions",  "attendants", "callingcards", "hunts",
                                       "hoots",       "srvflags",   "ivrnodes",     "acds",
                                       "conferences", "orbits"};

bool is_creatable_type(const str& type) {
    for (const char* t : creatable_types)
        if (str_equals_cstr(type, t)) return true;
    return false;
}

str index_answer(const char* name, int id) {
    return soap_answer(name, str_format("<Index>%d</Index>", id));
}

// What every account operation reads first: the three required elements
// and the domain. False after the refusal has been logged.
struct account_request {
    str_map fields;
    str domain_name, type, names;
    int domain_id = 0;
};

bool read_account_request(const str& content, account_request& r, bool log_others) {
    r.fields = soap_read_fields(content);
    r.domain_name = soap_field(r.fields, "domain");
    r.type = soap_field(r.fields, "type");
    r.names = soap_field(r.fields, "name");
    r.fields.erase(str("domain"));
    r.fields.erase(str("type"));
    r.fields.erase(str("name"));
    if (log_others) {
        str type = str_lower(r.type);
        table* typed = is_creatable_type(type) ? &find_table(type) : nullptr;
        for (const auto& [name, value] : r.fields)
            log_other_parameter(users, typed, name, value);
    }
    if (str_is_empty(r.domain_name) || str_is_empty(r.type) || str_is_empty(r.names)) {
        soap_refuse_invalid();
        return false;
    }
    r.domain_id = soap_find_domain(r.domain_name);
    if (r.domain_id == 0) return false;
    r.type = str_lower(r.type);
    return true;
}

// The alias row of a name exactly as stored in the domain; 0 after logging
// "Could not find user %s".
int32_t find_stored_alias(const account_request& r) {
    int32_t alias =
        find_row(user_alias, str("domain"), str_from_int(r.domain_id), str("name"), r.names);
    if (alias == 0) soap_refuse(str_format("Could not find user %s", r.names));
    return alias;
}

// Each parameter in name order: a users column, an extension setting through
// the account model (with its change-log entry), a column of the typed row,
// or an unknown name that is only logged.
void apply_parameters(int account, const str& type, int32_t typed_row, const str_map& fields,
                      const char* text) {
    bool extension = str_equals_cstr(type, "extensions");
    table& typed = find_table(type);
    for (const auto& [name, value] : fields) {
        if (column_index(users, name) != -1 && !is_account_identity_column(name)) {
            set_cell(users, account, name, value, true, true);
        } else if (extension && column_index(extensions, name) != -1) {
            if (set_account_setting(account, name, value))
                log_extension_change(
                    account, form_session(),
                    str_format(text, name, loggable_value(extensions, name, value)));
        } else if (!extension && column_index(typed, name) != -1) {
            set_cell(typed, typed_row, name, value, true, true);
        } else {
            soap_refuse(str_format("Unknown parameter %s", name));
        }
    }
}

}  // namespace

str soap_create_account(soap_session&, const str& content) {
    account_request r;
    if (!read_account_request(content, r, true)) return index_answer("CreateAccountResponse", 0);
    form_session creation;
    creation.level = 0;
    set_session_variable(creation, "domain", str_from_int(r.domain_id));
    set_session_variable(creation, "ip", str("soap"));
    int account =
        is_creatable_type(r.type) ? create_user(creation, split_to_list(r.names, ' '), r.type) : 0;
    if (account == 0) {
        soap_refuse(str_format("User already exists %s", r.names));
        return index_answer("CreateAccountResponse", 0);
    }
    // Written at once, so that the account keeps its typed row over a
    // restart even when no column of it is set.
    int32_t typed_row = new_row(find_table(r.type), true);
    set_cell(users, account, "id", str_from_int(typed_row), true, true);
    apply_parameters(account, r.type, typed_row, r.fields, "SOAP: Create account value %s to %s");
    return index_answer("CreateAccountResponse", account);
}

str soap_modify_account(soap_session&, const str& content) {
    account_request r;
    if (!read_account_request(content, r, true)) return index_answer("ModifyAccountResponse", 0);
    int32_t alias = find_stored_alias(r);
    if (alias == 0) return index_answer("ModifyAccountResponse", 0);
    int account = str_to_int(get(user_alias, alias, "user"));
    int32_t typed_row = account == 0 ? 0 : str_to_int(get(users, account, "id"));
    if (account == 0 || typed_row == 0) {
        soap_refuse(str_format("Could not find %s account %s", r.type, r.names));
        return index_answer("ModifyAccountResponse", account);
    }
    // Only the account's own typed row is written, so the request must name
    // the account's own type.
    if (!str_equals(get(users, account, "type"), r.type)) {
        soap_refuse(str_format("Could not find %s account %s", r.type, r.names));
        return index_answer("ModifyAccountResponse", 0);
    }
    apply_parameters(account, r.type, typed_row, r.fields, "SOAP: Modifz account value %s to %s");
    return index_answer("ModifyAccountResponse", account);
}

str soap_delete_account(soap_session&, const str& content) {
    account_request r;
    if (!read_account_request(content, r, false)) return index_answer("DeleteAccountResponse", 0);
    int32_t alias = find_stored_alias(r);
    if (alias == 0) return index_answer("DeleteAccountResponse", 0);
    int account = str_to_int(get(user_alias, alias, "user"));
    if (account == 0) {
        soap_refuse(str_format("Could not find %s account %s", r.type, r.names));
        return index_answer("DeleteAccountResponse", 0);
    }
    delete_account_aliases(account);
    return index_answer("DeleteAccountResponse", account);
}
