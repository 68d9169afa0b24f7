// The link's events whose hook call control answers in other terms: a key
// as call control's DTMF event, an instant message relayed at once.
#include "calls/calls_setup.h"

#include "calls/call_events.h"
#include "calls/instant_messages.h"

void on_dialog_dtmf(const str& call_id, char key) {
    handle_dialog_dtmf({call_id, str(&key, 1)});
}

void relay_instant_message(int32_t from, int32_t to, const str& body, const str& type,
                           const str& subject) {
    send_instant_message(from, to, 0, body, type, subject, 0);
}
