// Trunk operations over SOAP.
#include "interfaces/soap/soap_operations.h"

str soap_create_trunk(soap_session&, const str&) {
    return soap_answer_ok("CreateTrunkResponse", false);
}

str soap_delete_trunk(soap_session&, const str&) {
    return soap_answer_ok("DeleteTrunkResponse", false);
}
