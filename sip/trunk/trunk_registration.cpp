#include "sip/trunk/trunk_registration.h"

#include "sip/sip_message.h"

bool handle_trunk_response(sip_message&) {
    return false;
}
