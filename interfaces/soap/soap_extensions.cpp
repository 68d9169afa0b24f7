// Extension operations over SOAP: create, delete, change one setting, reset,
// and the registrations of an account or a domain. Settings go through the
// account model so that their side effects (MAC bindings, password history,
// presence, CTI) happen as for the web forms.
#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/account_upkeep.h"
#include "accounts/change_log.h"
#include "accounts/form_session.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/xml.h"
#include "calls/billing/amounts.h"
#include "interfaces/soap/soap_account_fields.h"
#include "interfaces/soap/soap_operations.h"
#include "services/mailbox_mwi.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const set_response = "SetExtensionParameterResponse";

// The row of a named table (dial plans, locations) in the domain; 0 when
// none has that name.
int32_t find_named_row(table& t, const str& name, int domain_id) {
    return find_row(t, str("name"), name, str("domain"), str_from_int(domain_id));
}

// "dial_plan" and "location": the users column takes the row id of the
// named row of the account's domain; the answer has no Ok either way.
str set_named_row(int account, table& t, const char* column, const char* what, const str& name) {
    int domain_id = get_account_domain(account);
    int32_t row = find_named_row(t, name, domain_id);
    if (row == 0)
        log_format(LOG_SOAP, 4, "SetExtensionParameterRequest: %S %s not found in domain %s", what,
                   name, get_domain_name(domain_id));
    else
        set_cell(users, account, column, str_from_int(row), true, true);
    return soap_answer(set_response, str());
}

// An extension column through the account model, then its change-log entry
// (the value left out for a secret). False when the model refused it.
bool set_extension_column(int account, const str& column, const str& value, const char* text) {
    if (!set_account_setting(account, column, value)) return false;
    log_extension_change(account, form_session(),
                         str_format(text, column, loggable_value(extensions, column, value)));
    return true;
}

int refuse_invalid() {
    soap_refuse_invalid();
    return 0;
}

// The domain of the request's "Domain" element, an alias without a
// fall-back; 0 after logging the refusal.
int find_named_domain(const str_map& fields) {
    str name = soap_field(fields, "domain");
    if (str_is_empty(name)) return refuse_invalid();
    int domain_id = find_domain_exact(name);
    if (domain_id == 0) soap_refuse(str_format("Wrong domain name (%s)", name));
    return domain_id;
}

}  // namespace

str soap_set_extension_parameter(soap_session&, const str& content) {
    str_map fields = soap_read_fields(content);
    str parameter = soap_field(fields, "parameter");
    str value = soap_field(fields, "value");
    int account = find_address_account(soap_field(fields, "extension"));
    if (account == 0 || !is_extension(account)) return soap_answer_ok(set_response, false);
    if (str_equals_cstr(parameter, "dial_plan"))
        return set_named_row(account, dial_plan, "dial_plan", "Dial plan", value);
    if (str_equals_cstr(parameter, "location"))
        return set_named_row(account, locations, "location", "Location", value);
    bool reboot = str_equals_cstr(parameter, "check-sync;reboot=true");
    if (reboot || str_equals_cstr(parameter, "check-sync;reboot=false")) {
        send_check_sync(account, reboot);
        return soap_answer_ok(set_response, true);
    }
    if (str_equals_cstr(parameter, "add-credit")) {
        // A value that is no amount leaves the credit as it was.
        str sum;
        if (!add_amounts(sum, get(users, account, "credit"), value))
            return soap_answer_ok(set_response, false);
        set_cell(users, account, "credit", sum, true, true);
        return soap_answer_ok(set_response, true);
    }
    if (column_index(extensions, parameter) != -1)
        return soap_answer_ok(
            set_response, set_extension_column(account, parameter, value, "SOAP: Set %s to %s"));
    if (column_index(users, parameter) != -1 && !is_account_identity_column(parameter)) {
        set_cell(users, account, parameter, value, true, true);
        return soap_answer_ok(set_response, true);
    }
    soap_refuse(str_format("Unknown parameter %s", parameter));
    return soap_answer_ok(set_response, false);
}

str soap_reset_extension_parameter(soap_session& s, const str& content) {
    str_map fields = soap_read_fields(content);
    auto keep_field = fields.find(str("keeppassword"));
    bool keep = keep_field == fields.end() || str_equals_nocase_cstr(keep_field->second, "true");
    int account = find_address_account(soap_field(fields, "extension"));
    if (account == 0 || !is_extension(account)) return soap_answer_ok(set_response, false);
    log_extension_change(account, form_session(), str("SOAP: Reset extension"));
    set_account_setting(account, str("vm_indicator"), str("0/0 (0/0)"));
    notify_mwi(account, 0);
    notify_xml_mwi(account, 0);
    send_check_sync(account, true);
    form_session session;
    session.level = s.level;
    session.login_domain = str_to_int(soap_field(s.variables, "domain"));
    session.variables = s.variables;
    reset_extension(account, session, keep);
    return soap_answer_ok(set_response, true);
}

str soap_get_registrations(soap_session&, const str& content) {
    str_map fields = soap_read_fields(content);
    str user = soap_field(fields, "extension");
    int domain_id = str_is_empty(user) ? refuse_invalid() : find_named_domain(fields);
    if (domain_id == 0) return soap_answer_ok("GetRegResponse", false);
    int account = find_account(domain_id, user);
    if (account == 0) {
        soap_refuse(str_format("User (%s) not found", user));
        return soap_answer_ok("GetRegResponse", false);
    }
    str list;
    for (int32_t row : select_rows(registrations, str("fuser"), str_from_int(account))) {
        str event = get(registrations, row, "event");
        str_append(list, str_format("<Registration><Type>%m</Type>",
                                    str_is_empty(event) ? str("REGISTER") : event));
        int target = str_to_int(get(registrations, row, "tuser"));
        if (target != 0)
            str_append(list, str_format("<Target>%m</Target>", get_account_user(target)));
        str_append(list, str_format("<Contact>%m</Contact><Device>%m</Device></Registration>",
                                    get(registrations, row, "contact"),
                                    get(registrations, row, "user_agent")));
    }
    return soap_answer("GetRegResponse", list);
}

str soap_get_registration_count(soap_session&, const str& content) {
    int domain_id = find_named_domain(soap_read_fields(content));
    if (domain_id == 0) return soap_answer_ok("GetRegCountResponse", false);
    int n = count(registrations, str("domain"), str_from_int(domain_id), str("event"), str());
    return soap_answer("GetRegCountResponse",
                       str_format("<RegistrationCount>%d</RegistrationCount>", n));
}

str soap_create_extension(soap_session&, const str& content) {
    str_map fields = soap_read_fields(content);
    str names = soap_field(fields, "extension");
    str domain_name = soap_field(fields, "domain");
    if (str_is_empty(names) || str_is_empty(domain_name)) {
        soap_refuse_invalid();
        return soap_answer("CreateExtensionResponse", str("<Index>0</Index>"));
    }
    int domain_id = soap_find_domain(domain_name);
    if (domain_id == 0) return soap_answer("CreateExtensionResponse", str("<Index>0</Index>"));
    form_session creation;
    creation.level = 0;
    set_session_variable(creation, "domain", str_from_int(domain_id));
    set_session_variable(creation, "ip", str("soap"));
    int account = create_user(creation, split_to_list(names, ' '), str("extensions"));
    if (account == 0) {
        soap_refuse(str_format("User already exists %s", names));
        return soap_answer("CreateExtensionResponse", str("<Index>0</Index>"));
    }
    // Written at once, so that the account keeps its typed row over a
    // restart even when no setting is given.
    int32_t row = new_row(extensions, true);
    set_cell(users, account, "id", str_from_int(row), true, true);
    for (const auto& [name, value] : fields) {
        if (str_equals_cstr(name, "extension") || str_equals_cstr(name, "domain")) continue;
        if (column_index(users, name) != -1 && !is_account_identity_column(name))
            set_cell(users, account, name, value, true, true);
        else if (column_index(extensions, name) != -1)
            set_extension_column(account, name, value, "SOAP: Create extension value %s to %s");
        else
            soap_refuse(str_format("Unknown parameter %s", name));
    }
    return soap_answer("CreateExtensionResponse", str_format("<Index>%d</Index>", account));
}

str soap_delete_extension(soap_session&, const str& content) {
    // Reading stops once both elements have been seen: a later element of a
    // name counts only while the other one has not been seen yet.
    str user, domain_name;
    bool has_user = false, has_domain = false;
    str rest = content;
    while (!str_is_empty(rest) && !(has_user && has_domain)) {
        for (const auto& [name, value] : soap_read_fields(xml_take_element(rest))) {
            if (str_equals_cstr(name, "extension")) {
                user = value;
                has_user = true;
            } else if (str_equals_cstr(name, "domain")) {
                domain_name = value;
                has_domain = true;
            }
        }
    }
    if (!has_user || !has_domain) {
        soap_refuse_invalid();
        return soap_answer_ok("DeleteExtensionResponse", false);
    }
    int account = find_address_account(user + str("@") + domain_name);
    if (account != 0 && is_extension(account)) {
        delete_account(account);
        return soap_answer_ok("DeleteExtensionResponse", true);
    }
    if (log_enabled(LOG_SOAP, 5)) log_add_message(LOG_SOAP, 5, 0, str("User does not exist"), user);
    return soap_answer_ok("DeleteExtensionResponse", false);
}
