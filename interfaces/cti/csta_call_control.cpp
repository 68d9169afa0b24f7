// CSTA call control: placeholders answering "serviceNotSupported" until the
// operations are built; this file is replaced by them.
#include "interfaces/cti/csta_dispatch.h"

#include "interfaces/cti/csta_messages.h"

void csta_alternate_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_answer_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_clear_connection(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_consultation_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_deflect_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_generate_digits(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_hold_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_make_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_reconnect_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_retrieve_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_single_step_transfer_call(const str& header, const str&, str& answer,
                                    csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_transfer_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_directed_pickup_call(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_unsupported_request(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}
