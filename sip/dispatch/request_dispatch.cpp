// Requests without a call port or dialog (RFC 3261 §8.2, §11.2, §12.2.2,
// RFC 3428): OPTIONS is answered with our capabilities, REGISTER and
// SUBSCRIBE go to the registrar, a MESSAGE from a registration or a trunk to
// the control half, requests inside a dialog that does not exist get 481, an
// ACK without a transaction is dropped, and methods the system does not serve
// get 501.
#include "sip/dispatch/request_dispatch.h"

#include <atomic>

#include "base/keywords.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "link/message_post.h"
#include "net/run_locks.h"
#include "sip/char_classes.h"
#include "sip/registrar/pnp_answer.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/registrar/registrar_send.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/trunk/trunk_identify.h"

namespace {

// The capability headers every OPTIONS answer carries, in this order; built
// once, each answer shares their texts.
const header_pair capability_headers[] = {
    {str("Supported"), str("100rel, replaces, norefersub")},
    {str("Allow-Events"), str("refer")},
    {str("Allow"), str("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE")},
    {str("Accept"), str("application/sdp")},
};

// Methods that only make sense inside a dialog or transaction.
const char* const dialog_methods[] = {"BYE", "INFO", "UPDATE", "PRACK", "REFER", "NOTIFY", "CANCEL"};

bool is_method(const sip_message& m, const char* name) {
    return str_equals_cstr(m.method, name);
}

uint64_t tag_salt() {
    static const uint64_t salt = [] {
        uint64_t s;
        random_fill(&s, sizeof s);
        return s;
    }();
    return salt;
}

void mix(uint64_t& h, const str& text) {
    const unsigned char* d = (const unsigned char*)str_data(text);
    for (int i = 0, n = str_length(text); i < n; i++) {
        h ^= d[i];
        h *= 0x100000001b3ull;
    }
    h ^= 0xff;
    h *= 0x100000001b3ull;
}

// FNV-1a over the request's transaction and a secret of this process, so a
// retransmission gets the tag its first copy got.
str stateless_tag(sip_message& request) {
    uint64_t h = 0xcbf29ce484222325ull ^ tag_salt();
    mix(h, request.call_id);
    mix(h, sip_address_get_tag(request.from));
    mix(h, str_from_unsigned(request.cseq));
    static const char digits[] = "0123456789abcdef";
    char text[16];
    for (int i = 15; i >= 0; i--, h >>= 4)
        text[i] = digits[h & 15];
    return str(text, 16);
}

bool has_to_tag(sip_message& request) {
    return !str_is_empty(sip_address_get_tag(request.to));
}

// REGISTER and SUBSCRIBE outside a call: the registrar, or for the event
// "ua-profile" the plug-and-play answer. A SUBSCRIBE inside a dialog we do
// not know gets 481 (RFC 6665 §4.2.1.2).
void to_registrar(sip_message& request) {
    bool subscribe = is_method(request, "SUBSCRIBE");
    if (subscribe) {
        str event = sip_message_get_header(request, "Event", "o");
        str package = str_lower(trim_blanks(str_field(event, 0, ';')));
        if (str_equals_cstr(package, "ua-profile")) {
            answer_ua_profile(request);
            return;
        }
        if (has_to_tag(request) && !find_registrar_dialog(request.call_id)) {
            answer_stateless(request, 481, "Call/Transaction Does Not Exist");
            return;
        }
    }
    handle_register_request(registrar_dialog_of(request), request);
}

// RFC 3428: a MESSAGE is taken when it comes from a registration, or from
// a trunk once it passes the trunk's Digest check; the control half gets
// its texts and the sender 200.
void receive_message(sip_message& request) {
    str id = registration_of_request(request);
    if (str_is_empty(id)) {
        if (str_is_empty(identify_trunk(request))) {
            answer_stateless(request, 403, "Forbidden");
            return;
        }
        if (authenticate_trunk_request(request)) return;
    }
    srv_post_message(sip_address_print(request.from), sip_address_print(request.to),
                     request.content_type, request.bodies.empty() ? str() : request.bodies.front(),
                     sip_message_get_header(request, "Subject", "s"), id);
    answer_stateless(request, 200, "Ok");
}

}  // namespace

void answer_stateless(sip_message& request, int code, const char* reason) {
    answer_stateless(request, code, str(reason));
}

void answer_stateless(sip_message& request, int code, const str& reason) {
    sip_message response(code, reason, request);
    if (!has_to_tag(request) && code > 100) sip_address_set_tag(response.to, stateless_tag(request));
    if (code == 200 && is_method(request, "OPTIONS")) {
        for (const header_pair& h : capability_headers)
            sip_message_add_header(response, h.name, h.value);
        str agent = get_user_agent();
        if (!str_is_empty(agent)) sip_message_add_header(response, kw_user_agent, agent);
    }
    send_packet(response);
}

bool answer_keep_alive(sip_message& request) {
    if (is_method(request, "PING") || (is_method(request, "OPTIONS") && !has_to_tag(request))) {
        answer_stateless(request, 200, kw_ok);
        return true;
    }
    return false;
}

void travel_forward(sip_message& request) {
    mutex_must_own(srv_run_mutex, "travel_forward", 1);
    if (is_method(request, "ACK")) return;
    if (is_method(request, "OPTIONS")) {
        answer_stateless(request, 200, kw_ok);
        return;
    }
    for (const char* method : dialog_methods)
        if (is_method(request, method)) {
            answer_stateless(request, 481, "Call/Transaction Does Not Exist");
            return;
        }
    if (is_method(request, "INVITE")) {
        if (has_to_tag(request)) {
            answer_stateless(request, 481, "Call/Transaction Does Not Exist");
            return;
        }
        log_format(LOG_SIP, 2, "No call ports: Not accepting more calls");
        answer_stateless(request, 501, "Temporarily Unavailable");
        return;
    }
    if (is_method(request, "REGISTER") || is_method(request, "SUBSCRIBE")) {
        to_registrar(request);
        return;
    }
    if (is_method(request, "MESSAGE")) {
        receive_message(request);
        return;
    }
    if (log_enabled(LOG_SIP, 6))
        log_format(LOG_SIP, 6, "SIP: %s from %s is not served", request.method,
                   print_adr_port(request.source));
    answer_stateless(request, 501, "Not Implemented");
}
