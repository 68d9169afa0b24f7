// Credit and agent operations over SOAP.
#include "interfaces/soap/soap_operations.h"

str soap_add_credit(soap_session&, const str&) {
    return soap_answer_ok("AddCreditResponse", false);
}

str soap_agent_login(soap_session&, const str&) {
    return soap_answer_ok("AgentLoginResponse", false);
}

str soap_agent_logout(soap_session&, const str&) {
    return soap_answer_ok("AgentLogoutResponse", false);
}
