// Extension operations over SOAP.
#include "interfaces/soap/soap_operations.h"

str soap_get_registrations(soap_session&, const str&) {
    return soap_answer_ok("GetRegistrationsResponse", false);
}

str soap_get_registration_count(soap_session&, const str&) {
    return soap_answer_ok("GetRegistrationCountResponse", false);
}

str soap_set_extension_parameter(soap_session&, const str&) {
    return soap_answer_ok("SetExtensionParameterResponse", false);
}

str soap_reset_extension_parameter(soap_session&, const str&) {
    return soap_answer_ok("ResetExtensionParameterResponse", false);
}

str soap_create_extension(soap_session&, const str&) {
    return soap_answer_ok("CreateExtensionResponse", false);
}

str soap_delete_extension(soap_session&, const str&) {
    return soap_answer_ok("DeleteExtensionResponse", false);
}
