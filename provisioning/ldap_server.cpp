// Framing, bind, unbind and StartTLS of the directory server.
#include "provisioning/ldap_server.h"

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "base/time_values.h"
#include "crypto/sha256.h"
#include "names/char_classes.h"
#include "net/black_white.h"
#include "provisioning/ldap_ber.h"

namespace {

// Takes the bytes of a directory connection apart into messages, handles bind, unbind and StartTLS
// and passes searches on to ldap_search. ldap_on_input is the entry: it consumes whole messages
// from receive_buffer, leaves a partial one for the next call and stops once closed is set. A
// successful ldap_bind stores the account and domain that ldap_search relies on. Answers are built
// by ldap_result_body inside ldap_message and leave through the connection's send function.
const char* const start_tls_name = "1.3.6.1.4.1.1466.20037";
const char* const disconnection_name = "1.3.6.1.4.1.1466.20036";

// Digests of equal length, compared in full, hide where and whether the
// passwords differ.
bool password_matches(const str& stored, const str& given) {
    // An account without a stored password cannot bind, not even with an empty one.
    if (str_is_empty(stored) || str_is_empty(given)) return false;
    str a = sha256(stored), b = sha256(given);
    unsigned char difference = 0;
    for (int i = 0; i < str_length(a); i++)
        difference |= (unsigned char)(str_char_at(a, i) ^ str_char_at(b, i));
    return difference == 0;
}

void answer(ldap_connection& c, const str& message) {
    if (c.send) c.send(c.connection, message);
}

// Setting closed ends the loop in ldap_on_input, and clearing the buffer drops messages received
// behind the one that led here.
void close_connection(ldap_connection& c) {
    c.closed = true;
    str_clear(c.receive_buffer);
    if (c.close) c.close(c.connection);
}

// Input that cannot be framed ends the connection with the notice of
// disconnection: what follows it cannot be trusted to be a message.
void protocol_error(ldap_connection& c, const char* what) {
    ldap_log(c.domain_id, 3, str_format("LDAP protocol error from %s: %s", print_adr_port(c.peer), str(what)));
    str body = ldap_result_body(ldap_protocol_error, str(what));
    str_append(body, ber_write_tlv(0x8a, str(disconnection_name)));
    // Message id 0 marks a notice that answers no request. It has to go out before the connection
    // is closed.
    answer(c, ldap_message(0, 0x78, body));
    close_connection(c);
}

void bind_answer(ldap_connection& c, int64_t message_id, int code) {
    answer(c, ldap_message(message_id, 0x61, ldap_result_body(code, str_empty)));
}

// "cn=40,dc=example.com", else "example.com\40".
void split_bind_name(const str& name, str& domain, str& user) {
    domain = find_param_value(name, "dc", ',');
    user = find_param_value(name, "cn", ',');
    // One missing part discards both, and the whole name is read again in the backslash form.
    if (!str_is_empty(domain) && !str_is_empty(user)) return;
    domain = str_field(name, 0, '\\');
    user = str_field(name, 1, '\\');
}

}  // namespace

// Writes to the general log and, for a domain id of at least 1, also under that domain, each with
// its own level check.
void ldap_log(int domain_id, int level, const str& text) {
    if (log_enabled(LOG_LDAP, level)) log_add_message(LOG_LDAP, level, 0, text, str_empty);
    if (domain_id >= 1 && log_enabled_domain(LOG_LDAP, level, domain_id))
        log_add_message(LOG_LDAP, level, domain_id, text, str_empty);
}

// Puts id and operation into one sequence. A search done message with id 1, code 0 and no text is
// 30 0c, 02 01 01, 65 07, 0a 01 00, 04 00, 04 00.
str ldap_message(int64_t message_id, unsigned char operation, const str& content) {
    str inner = ber_write_tlv(0x02, ber_integer(message_id));
    str_append(inner, ber_write_tlv(operation, content));
    return ber_write_tlv(0x30, inner);
}

// The three fields LDAP expects in every result, in this order: code, matched name, diagnostic
// text. The matched name is sent empty.
str ldap_result_body(int code, const str& diagnostic) {
    str body = ber_write_tlv(0x0a, ber_integer(code));
    str_append(body, ber_write_tlv(0x04, str_empty));
    str_append(body, ber_write_tlv(0x04, diagnostic));
    return body;
}

void ldap_on_input(ldap_connection& c) {
    while (!c.closed) {
        unsigned char tag = 0;
        str message;
        ber_status read = ber_read_tlv(c.receive_buffer, tag, message, c.size_limit);
        if (read == ber_status::incomplete) return;
        if (read == ber_status::malformed) {
            protocol_error(c, "message too long");
            return;
        }
        // The element has already left the buffer, so skipping it moves on to the next one.
        if (tag != 0x30) continue;
        unsigned char id_tag = 0, operation = 0;
        str id_value, value;
        // Whatever follows the operation inside the message, such as controls, stays unread.
        if (!ber_take(message, id_tag, id_value) || !ber_take(message, operation, value)) {
            protocol_error(c, "incomplete message");
            return;
        }
        int64_t id = ber_message_id(id_value);
        if (id_tag != 0x02 || id < 0) {
            protocol_error(c, "bad message id");
            return;
        }
        // The low five bits tell the operation: 0x60 (bind) gives 0, 0x63 (search) gives 3, 0x77
        // (extended) gives 23. Empty content is passed over without an answer, except for unbind,
        // which has none by nature.
        switch (operation & 0x1f) {
        case 0:
            if (!str_is_empty(value)) ldap_bind(c, id, value);
            break;
        case 2:
            ldap_unbind(c, id);
            break;
        case 3:
            if (!str_is_empty(value)) ldap_search(c, id, value);
            break;
        case 23:
            if (!str_is_empty(value)) ldap_extended_request(c, id, value);
            break;
        default:
            break;  // abandon and the operations of a writable directory
        }
    }
}

void ldap_bind(ldap_connection& c, int64_t message_id, const str& request) {
    str rest = request, version, name, password;
    unsigned char tag = 0;
    if (!ber_take(rest, tag, version) || !ber_take(rest, tag, name) || !ber_take(rest, tag, password)) {
        bind_answer(c, message_id, ldap_protocol_error);
        return;
    }
    ldap_log(c.domain_id, 6, str_format("Received bindRequest for user %s", name));
    str domain_name, user;
    split_bind_name(name, domain_name, user);
    // An unknown domain is no domain: trying it as the default one would let
    // any name reach that domain's extensions.
    int domain = find_domain_exact(domain_name);
    int account = domain == 0 || str_is_empty(user) ? 0 : find_account(domain, user);
    bool bound = account != 0 && is_extension(account) &&
                 password_matches(get_account_setting(account, str("web_pass")), password);
    // An unknown domain, an unknown user and a wrong password all get the same result code, so the
    // answer does not tell which it was.
    if (!bound) {
        authentication_result(time_ns_now(), c.peer, 16, 3, str("LDAP bind"));
        ldap_log(c.domain_id, 4, str_format("LDAP bind as %s from %s refused", name, print_adr_port(c.peer)));
        if (c.hold) c.hold(c.connection);
        bind_answer(c, message_id, ldap_invalid_credentials);
        return;
    }
    authentication_result(time_ns_now(), c.peer, 0, 3, str_empty);
    // From here on ldap_search accepts the connection and searches on behalf of this account and
    // its domain.
    c.account_id = account;
    c.domain_id = get_account_domain(account);
    bind_answer(c, message_id, ldap_success);
}

// LDAP has no response to an unbind, so the connection just closes.
void ldap_unbind(ldap_connection& c, int64_t) {
    close_connection(c);
}

void ldap_extended_request(ldap_connection& c, int64_t message_id, const str& request) {
    str rest = request, name;
    unsigned char tag = 0;
    if (!ber_take(rest, tag, name)) {
        answer(c, ldap_message(message_id, 0x78, ldap_result_body(ldap_protocol_error, str_empty)));
        return;
    }
    // A connection without a start_tls function answers as if it did not know the request.
    if (!str_equals_cstr(name, start_tls_name) || !c.start_tls) {
        answer(c, ldap_message(message_id, 0x78, ldap_result_body(ldap_unsupported, str("Not Supported"))));
        return;
    }
    if (c.is_tls) {
        answer(c, ldap_message(message_id, 0x78, ldap_result_body(ldap_unsupported, str("TLS already started"))));
        return;
    }
    // Bytes sent behind the request were written before the client could
    // know the answer: taken as TLS they would be an injection, so the
    // connection ends instead.
    if (!str_is_empty(c.receive_buffer)) {
        protocol_error(c, "data behind StartTLS");
        return;
    }
    // Must leave in clear text before start_tls runs, because the client begins its handshake only
    // after reading it.
    answer(c, ldap_message(message_id, 0x78, ldap_result_body(ldap_success, str("Ok"))));
    c.start_tls(c.connection, c.domain_id);
    // Makes a second StartTLS on this connection end at the is_tls check above.
    c.is_tls = true;
}
