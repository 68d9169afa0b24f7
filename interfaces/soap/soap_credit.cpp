// Credit and agent operations over SOAP: AddCredit raises the balance of
// an account or a domain, AgentLogin and AgentLogout move an agent in and
// out of an agent group through the same routines the star codes use.
#include "accounts/account_lookup.h"
#include "base/format.h"
#include "calls/billing/amounts.h"
#include "interfaces/soap/soap_operations.h"
#include "services/acd_agents.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The domain of the request, an alias of exactly that name (lower-cased);
// 0 after "Wrong domain name (%s)".
int request_domain(const str& name) {
    int domain = find_domain_exact(str_lower(name));
    if (domain == 0) soap_refuse(str_format("Wrong domain name (%s)", name));
    return domain;
}

// Agent log-in and log-out: the agent and the group resolved in the
// domain, then the session's right (an administrator of the domain, or a
// user for its own account).
str move_agent(soap_session& s, const str& content, bool login) {
    const char* answer = login ? "AgentLoginResponse" : "AgentLogoutResponse";
    str_map fields = soap_read_fields(content);
    str agent_name = soap_field(fields, "agent");
    str domain_name = soap_field(fields, "domain");
    str group_name = soap_field(fields, "acd");
    if (str_is_empty(agent_name) || str_is_empty(domain_name) || str_is_empty(group_name)) {
        soap_refuse_invalid();
        return soap_answer_ok(answer, false);
    }
    int domain = request_domain(domain_name);
    if (domain == 0) return soap_answer_ok(answer, false);
    int agent = find_account(domain, agent_name);
    if (agent == 0) {
        soap_refuse(str_format("User (%s) not found", agent_name));
        return soap_answer_ok(answer, false);
    }
    int group = find_account(domain, group_name);
    if (group == 0 || !str_equals_cstr(get(users, group, "type"), "acds")) {
        soap_refuse(str_format("ACD (%s) not found", group_name));
        return soap_answer_ok(answer, false);
    }
    if (!soap_may_access_domain(s, domain) && soap_session_account(s) != agent) {
        soap_refuse(str_format("Agent %s may not be changed by this session", agent_name));
        return soap_answer_ok(answer, false);
    }
    return soap_answer_ok(answer, login ? agent_login(agent, group) : agent_logout(agent, group));
}

}  // namespace

str soap_add_credit(soap_session& s, const str& content) {
    str_map fields = soap_read_fields(content);
    str extension = soap_field(fields, "extension");
    str domain_name = soap_field(fields, "domain");
    str amount = soap_field(fields, "amount");
    if (str_is_empty(domain_name) || str_is_empty(amount)) {
        soap_refuse_invalid();
        return soap_answer_ok("AddCreditResponse", false);
    }
    int domain = request_domain(domain_name);
    if (domain != 0 && !soap_may_access_domain(s, domain)) {
        soap_refuse(str_format("Wrong domain name (%s)", domain_name));
        domain = 0;
    }
    if (domain == 0) return soap_answer_ok("AddCreditResponse", false);
    table* t = &domains;
    int row = domain;
    if (!str_is_empty(extension)) {
        t = &users;
        row = find_account(domain, extension);
        if (row == 0) {
            soap_refuse(str_format("User (%s) not found", extension));
            return soap_answer_ok("AddCreditResponse", false);
        }
    }
    str balance;
    // add_amounts refuses, with its own log line, what is no amount.
    if (!add_amounts(balance, get(*t, row, "credit"), amount)) {
        soap_refuse_invalid();
        return soap_answer_ok("AddCreditResponse", false);
    }
    set_cell(*t, row, "credit", balance, true, true);
    return soap_answer("AddCreditResponse",
                       soap_ok(true) + str_format("<CreditBalance>%m</CreditBalance>", balance));
}

str soap_agent_login(soap_session& s, const str& content) {
    return move_agent(s, content, true);
}

str soap_agent_logout(soap_session& s, const str& content) {
    return move_agent(s, content, false);
}
