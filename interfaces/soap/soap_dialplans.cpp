// Paging group and dial-plan operations over SOAP.
#include "interfaces/soap/soap_operations.h"

str soap_create_paging(soap_session&, const str&) {
    return soap_answer_ok("CreatePagingResponse", false);
}

str soap_delete_paging(soap_session&, const str&) {
    return soap_answer_ok("DeletePagingResponse", false);
}

str soap_create_dialplan(soap_session&, const str&) {
    return soap_answer_ok("CreateDialplanResponse", false);
}

str soap_delete_dialplan(soap_session&, const str&) {
    return soap_answer_ok("DeleteDialplanResponse", false);
}
