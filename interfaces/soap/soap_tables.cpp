// Table access over SOAP.
#include "interfaces/soap/soap_operations.h"

str soap_db_set(soap_session&, const str&) {
    return soap_answer_ok("DBSetResponse", false);
}

str soap_db_get(soap_session&, const str&) {
    return soap_answer_ok("DBGetResponse", false);
}

str soap_db_search(soap_session&, const str&) {
    return soap_answer_ok("DBSearchResponse", false);
}

str soap_db_index(soap_session&, const str&) {
    return soap_answer_ok("DBIndexResponse", false);
}
