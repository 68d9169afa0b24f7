// The trunks' control-bound message bodies.
#include "link/trunk_messages.h"

#include "base/format.h"
#include "link/server_dispatch.h"

void srv_post_trunk_status(const str& trunk, const str& message, const str& minor,
                           const str& report) {
    str text =
        str_format("<sns:TrunkStatus><Trunk>%m</Trunk><Message>%m</Message>", trunk, message);
    if (!str_is_empty(minor)) str_append(text, str_format("<Minor>%m</Minor>", minor));
    if (!str_is_empty(report)) str_append(text, str_format("<Report>%m</Report>", report));
    str_append_cstr(text, "</sns:TrunkStatus>");
    srv_post_soap(text);
}
