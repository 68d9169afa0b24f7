// Account operations over SOAP.
#include "interfaces/soap/soap_operations.h"

str soap_create_account(soap_session&, const str&) {
    return soap_answer_ok("CreateAccountResponse", false);
}

str soap_modify_account(soap_session&, const str&) {
    return soap_answer_ok("ModifyAccountResponse", false);
}

str soap_delete_account(soap_session&, const str&) {
    return soap_answer_ok("DeleteAccountResponse", false);
}
