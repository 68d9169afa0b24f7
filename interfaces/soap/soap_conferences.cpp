// Scheduled conference operations over SOAP.
#include "interfaces/soap/soap_operations.h"

str soap_schedule_conference(soap_session&, const str&) {
    return soap_answer_ok("ScheduleConferenceResponse", false);
}

str soap_modify_conference(soap_session&, const str&) {
    return soap_answer_ok("ModifyConferenceResponse", false);
}

str soap_delete_conference(soap_session&, const str&) {
    return soap_answer_ok("DeleteConferenceResponse", false);
}
