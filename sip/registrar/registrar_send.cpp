#include "sip/registrar/registrar_send.h"

#include "sip/sip_message.h"

bool handle_registrar_response(sip_message&) {
    return false;
}
