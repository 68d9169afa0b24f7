// CSTA device lists, agent and presence state, message waiting, do-not-disturb
// and forwarding: placeholders answering "serviceNotSupported" until the
// operations are built; this file is replaced by them.
#include "interfaces/cti/csta_dispatch.h"

#include "interfaces/cti/csta_messages.h"

void csta_get_switching_function_devices(const str& header, const str&, str& answer,
                                         csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_get_agent_state(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_get_presence_state(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_get_message_waiting_indicator(const str& header, const str&, str& answer,
                                        csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_set_mwi(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_get_do_not_disturb(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_set_dnd(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_get_forwarding(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

void csta_set_forwarding(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_error_reply(header, "serviceNotSupported");
}

std::vector<str> csta_send_switching_function_devices(const str&, const csta_session&) {
    return {};
}
