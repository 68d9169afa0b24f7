// The CSTA request operations and their dispatch: the form every operation
// has, the table of request names in the order they are compared, and the
// entry the web server's CSTA framing calls for each message. Caller holds
// ctrl_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"

struct csta_session;

// What an operation gets besides the request header, the raw content of the
// root element and the answer text.
struct csta_request_extra {
    int connection = 0;  // the client's connection number
    // The connection's session (checked by the dispatch); null only for
    // startapplicationsession.
    const csta_session* session = nullptr;
    // Set by getswitchingfunctiondevices: the dispatch sends the device
    // list under this id right after the answer.
    str service_cross_ref;
};

// A request operation: leaves the complete framed answer (csta_frame with
// the request's invoke id) in answer, empty on entry; empty means nothing is
// sent.
typedef void (*csta_request_handler)(const str& header, const str& content, str& answer,
                                     csta_request_extra& extra);

struct csta_request_entry {
    const char* name;  // the root element's local name in lower case
    csta_request_handler handler;
};
// Every request name served, in the order the dispatch compares them.
extern const csta_request_entry csta_request_names[];
extern const int csta_request_name_count;

// One complete message of a CSTA connection: header (its first 8 bytes) and
// its XML. Sends the answer itself. False only after an invalid-session
// answer: the web server then leaves the rest of its buffer until more
// bytes arrive.
bool csta_dispatch_request(int connection, const str& header, const str& xml);

// Application sessions.
void csta_start_application_session(const str& header, const str& content, str& answer,
                                    csta_request_extra& extra);
void csta_stop_application_session(const str& header, const str& content, str& answer,
                                   csta_request_extra& extra);
void csta_reset_application_session_timer(const str& header, const str& content, str& answer,
                                          csta_request_extra& extra);
// Capabilities and device information.
void csta_get_switching_function_caps(const str& header, const str& content, str& answer,
                                      csta_request_extra& extra);
void csta_get_logical_device_information(const str& header, const str& content, str& answer,
                                         csta_request_extra& extra);
void csta_get_csta_features(const str& header, const str& content, str& answer,
                            csta_request_extra& extra);
void csta_snapshot_device(const str& header, const str& content, str& answer,
                          csta_request_extra& extra);
// Monitors.
void csta_monitor_start(const str& header, const str& content, str& answer,
                        csta_request_extra& extra);
void csta_monitor_stop(const str& header, const str& content, str& answer,
                       csta_request_extra& extra);

// Call control (csta_call_control.cpp and beside it).
void csta_alternate_call(const str& header, const str& content, str& answer,
                         csta_request_extra& extra);
void csta_answer_call(const str& header, const str& content, str& answer,
                      csta_request_extra& extra);
void csta_clear_connection(const str& header, const str& content, str& answer,
                           csta_request_extra& extra);
void csta_consultation_call(const str& header, const str& content, str& answer,
                            csta_request_extra& extra);
void csta_deflect_call(const str& header, const str& content, str& answer,
                       csta_request_extra& extra);
void csta_generate_digits(const str& header, const str& content, str& answer,
                          csta_request_extra& extra);
void csta_hold_call(const str& header, const str& content, str& answer, csta_request_extra& extra);
void csta_make_call(const str& header, const str& content, str& answer, csta_request_extra& extra);
void csta_reconnect_call(const str& header, const str& content, str& answer,
                         csta_request_extra& extra);
void csta_retrieve_call(const str& header, const str& content, str& answer,
                        csta_request_extra& extra);
void csta_single_step_transfer_call(const str& header, const str& content, str& answer,
                                    csta_request_extra& extra);
void csta_transfer_call(const str& header, const str& content, str& answer,
                        csta_request_extra& extra);
void csta_directed_pickup_call(const str& header, const str& content, str& answer,
                               csta_request_extra& extra);
// A name that matches no entry: "serviceNotSupported".
void csta_unsupported_request(const str& header, const str& content, str& answer,
                              csta_request_extra& extra);

// Device lists, agent and presence state (csta_features.cpp and beside it).
void csta_get_switching_function_devices(const str& header, const str& content, str& answer,
                                         csta_request_extra& extra);
// The SwitchingFunctionDevices messages that follow its answer, each framed
// with the invoke id "9999" and at most csta_max_frame bytes.
std::vector<str> csta_send_switching_function_devices(const str& service_cross_ref,
                                                      const csta_session& session);
void csta_get_agent_state(const str& header, const str& content, str& answer,
                          csta_request_extra& extra);
void csta_get_presence_state(const str& header, const str& content, str& answer,
                             csta_request_extra& extra);
// Message waiting, do-not-disturb and forwarding.
void csta_get_message_waiting_indicator(const str& header, const str& content, str& answer,
                                        csta_request_extra& extra);
void csta_set_mwi(const str& header, const str& content, str& answer, csta_request_extra& extra);
void csta_get_do_not_disturb(const str& header, const str& content, str& answer,
                             csta_request_extra& extra);
void csta_set_dnd(const str& header, const str& content, str& answer, csta_request_extra& extra);
void csta_get_forwarding(const str& header, const str& content, str& answer,
                         csta_request_extra& extra);
void csta_set_forwarding(const str& header, const str& content, str& answer,
                         csta_request_extra& extra);
