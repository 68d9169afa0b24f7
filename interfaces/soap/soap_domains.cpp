// Registration count and domain operations over SOAP.
#include "interfaces/soap/soap_operations.h"

str soap_count_registrations(soap_session&, const str&) {
    return soap_answer_ok("CountRegistrationsResponse", false);
}

str soap_create_domain(soap_session&, const str&) {
    return soap_answer_ok("CreateDomainResponse", false);
}

str soap_delete_domain(soap_session&, const str&) {
    return soap_answer_ok("DeleteDomainResponse", false);
}
