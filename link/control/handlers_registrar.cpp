// Handlers of the registrar and messaging messages: each reads its children
// (first one wins, values unescaped) and hands them to the registrar or the
// messaging of the control half.
#include "link/control/handlers_registrar.h"

#include "base/log.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_hooks.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"

void ctrl_on_register_request(const link_message& message) {
    register_request_record r;
    str cseq;
    message_field fields[] = {{"Transport", &r.transport}, {"Event", &r.event},
                              {"From", &r.from},           {"To", &r.to},
                              {"Call-ID", &r.call_id},     {"CSeq", &cseq},
                              {"Expires", &r.expires},     {"Contact", &r.contact},
                              {"Instance", &r.instance},   {"WWW", &r.www},
                              {"UserAgent", &r.user_agent}, {"Supported", &r.supported},
                              {"ProxyRequire", &r.proxy_require}, {"Body", &r.body}};
    read_first_children(message, fields);
    if (str_is_empty(r.call_id)) return;
    r.cseq = str_to_unsigned(cseq);
    if (!ctrl_link_hooks.registration_request) return ctrl_hook_missing("registration_request");
    ctrl_link_hooks.registration_request(r);
}

void ctrl_on_rru(const link_message& message) {
    str call_id, cseq, expires, body;
    message_field fields[] = {
        {"Call-ID", &call_id}, {"CSeq", &cseq}, {"Expires", &expires}, {"Body", &body}};
    read_first_children(message, fields);
    if (str_is_empty(call_id)) return;
    if (!ctrl_link_hooks.registration_request_update)
        return ctrl_hook_missing("registration_request_update");
    ctrl_link_hooks.registration_request_update(call_id, str_to_unsigned(cseq), expires, body);
}

void ctrl_on_get_register_policy(const link_message& message) {
    str call_id, from, to;
    message_field fields[] = {{"Call-ID", &call_id}, {"From", &from}, {"To", &to}};
    read_first_children(message, fields);
    if (str_is_empty(call_id)) return;
    if (!ctrl_link_hooks.get_register_policy) return ctrl_hook_missing("get_register_policy");
    ctrl_link_hooks.get_register_policy(call_id, from, to);
}

void ctrl_on_register_expires(const link_message& message) {
    str call_id;
    message_field fields[] = {{"Call-ID", &call_id}};
    read_first_children(message, fields);
    if (str_is_empty(call_id)) return;
    if (!ctrl_link_hooks.expire_registration) return ctrl_hook_missing("expire_registration");
    ctrl_link_hooks.expire_registration(call_id);
}

void ctrl_on_message(const link_message& message) {
    str from, to, type, body, subject, id, trunk, request_uri, pai;
    message_field fields[] = {{"From", &from},       {"To", &to},           {"Type", &type},
                              {"Body", &body},       {"Subject", &subject}, {"Id", &id},
                              {"Trunk", &trunk},     {"Uri", &request_uri}, {"Pai", &pai}};
    read_first_children(message, fields);
    int semicolon = str_find(type, str(";"));
    str media = str_trim(semicolon < 0 ? type : str_left(type, semicolon), str(" \t\r\n"));
    if (str_equals_cstr(media, "application/x-buttons")) {
        // Only a registration that exists may press buttons.
        int32_t registration = str_is_empty(id) ? 0 : find_row(registrations, str("callid"), id);
        if (!registration) return;
        if (!ctrl_link_hooks.handle_button_message) return ctrl_hook_missing("handle_button_message");
        ctrl_link_hooks.handle_button_message(registration, from, to, body);
        return;
    }
    if (!ctrl_link_hooks.find_message_account || !ctrl_link_hooks.send_instant_message)
        return ctrl_hook_missing("send_instant_message");
    int32_t receiver = ctrl_link_hooks.find_message_account(to);
    int32_t sender = 0;
    if (!str_is_empty(trunk)) {
        // A trunk's From alone speaks for none of our accounts.
        if (!ctrl_link_hooks.find_trunk_message_sender)
            return ctrl_hook_missing("find_trunk_message_sender");
        if (!receiver) {
            log_format(LOG_APP, 5, "Message: no account for %s", to);
            return;
        }
        sender = ctrl_link_hooks.find_trunk_message_sender(trunk, from, request_uri, pai, receiver);
        if (!sender) return;
    } else {
        sender = ctrl_link_hooks.find_message_account(from);
    }
    if (!sender || !receiver) {
        log_format(LOG_APP, 5, "Message: no account for %s", sender ? to : from);
        return;
    }
    ctrl_link_hooks.send_instant_message(sender, receiver, body, type, subject);
}

void ctrl_on_message_receipt(const link_message& message) {
    str call_id;
    message_field fields[] = {{"Call-ID", &call_id}};
    read_first_children(message, fields);
    if (str_is_empty(call_id)) return;
    if (!ctrl_link_hooks.on_message_receipt) return ctrl_hook_missing("on_message_receipt");
    ctrl_link_hooks.on_message_receipt(call_id);
}
