// Builders of the messages the server half's registrar sends to the control
// half: the policy and binding requests of REGISTER and SUBSCRIBE dialogs and
// the end of a binding. Every text value is XML-escaped; Transport and
// Expires of RegisterRequest are written as they are.
#pragma once

#include <cstdint>

#include "base/str.h"

// The values of one RegisterRequest, in the builder's argument order.
struct register_request_values {
    str transport, from, to, call_id;
    uint32_t cseq = 0;
    str expires, contact, event, parameters, instance, www, user_agent, supported,
        proxy_require, body;
};

void srv_post_register_expires(const str& call_id);
void srv_post_rru(const str& call_id, uint32_t cseq, const str& expires, const str& body);
void srv_post_register_request(const register_request_values& v);
void srv_post_get_register_policy(const str& call_id, const str& transport, const str& from,
                                  const str& to);
