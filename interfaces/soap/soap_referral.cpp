// Call referral over SOAP.
#include "interfaces/soap/soap_operations.h"

str soap_refer_call(soap_session&, const str&) {
    return soap_answer_ok("ReferCallResponse", false);
}
