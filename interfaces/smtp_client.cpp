// The SMTP client: start, name look-up, connect, the reply parser and the
// state machine of one message's dialogue, TLS (implicit or STARTTLS), AUTH,
// the message data, time-outs and the control main loop's part.
#include "interfaces/smtp_client.h"

#include <unistd.h>

#include "base/date_format.h"
#include "base/encoding.h"
#include "base/framing.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "crypto/tls_handshake.h"
#include "interfaces/imap_client.h"
#include "interfaces/mail_queue.h"
#include "net/ip_address.h"
#include "net/socket_options.h"
#include "net/web_client.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

std::map<str, smtp_client, str_less_fn> smtp_clients;

const int smtp_reply_seconds = 60;
const int smtp_data_end_seconds = 600;
const int smtp_first_retry_seconds = 60;
const int smtp_longest_retry_seconds = 3600;

namespace {

// Receive buffer bytes without a complete reply line at most.
const int max_reply_line = 64 * 1024;

int front_domain(const smtp_client& c) {
    return c.queue.empty() ? 0 : c.queue.front().domain_id;
}

void smtp_log(const smtp_client& c, int category, int level, const str& text,
              const str& extra = str_empty, bool system_only = false) {
    if (log_enabled(category, level)) log_add_message(category, level, 0, text, extra);
    int domain = front_domain(c);
    if (!system_only && domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message(category, level, domain, text, extra);
}

bool traffic_logged(const smtp_client& c) {
    int domain = front_domain(c);
    return log_enabled(LOG_EMAIL, 8) || (domain > 0 && log_enabled_domain(LOG_EMAIL, 8, domain));
}

void arm_reply_timer(smtp_client& c, int seconds = smtp_reply_seconds) {
    callback(c.timer, ctrl_scheduler, time_ns_from_seconds(seconds),
             callback_argument(smtp_timeout, c.server));
}

void lost_connection(const str& server) {
    auto it = smtp_clients.find(server);
    if (it != smtp_clients.end() && it->second.state != 0) smtp_on_closed(it->second);
}

// Sends a command or the message data; shown is what the traffic log shows,
// seconds the wait for the answer.
void smtp_send(smtp_client& c, const str& data, const str& shown,
               int seconds = smtp_reply_seconds) {
    arm_reply_timer(c, seconds);
    if (!c.queue.empty() && traffic_logged(c)) {
        if (str_length(shown) < 500)
            smtp_log(c, LOG_EMAIL, 8, str("Send SMTP traffic"), shown);
        else
            smtp_log(c, LOG_EMAIL, 8, str_format("Send SMTP traffic (%d bytes)", str_length(shown)),
                     str_left(shown, 500));
    }
    bool sent = tcp_send(c.connection, c.tls_active ? tls_send(c.tls, data) : data);
    // A connection that failed on sending is ended from the timer, outside
    // the caller's step of the dialogue.
    if (!sent)
        callback(c.timer, ctrl_scheduler, 0, callback_argument(lost_connection, c.server));
}

void smtp_send(smtp_client& c, const str& data) {
    smtp_send(c, data, data);
}

void load_credentials(smtp_client& c) {
    c.user = read_setting("email_user");
    c.password = read_setting("email_pass");
    c.tls_mode = read_setting("smtp_starttls");
    int domain = front_domain(c);
    if (domain != 0 && !str_equals_cstr(read_setting("email_global"), "true") &&
        !str_is_empty(get(domains, domain, "email_user"))) {
        c.user = get(domains, domain, "email_user");
        c.password = get(domains, domain, "email_pass");
        c.tls_mode = get(domains, domain, "email_starttls");
    }
}

// A 5xx answer is permanent: trying again would get the same.
void fail_attempt(smtp_client& c, int code) {
    smtp_log(c, LOG_EMAIL, 5, str_format("SMTP Server returned %d", code));
    if (code >= 500 && code <= 599)
        smtp_drop_message(c, code);
    else
        smtp_fail_message(c);
}

// The connection is already unusable: end it, then count the attempt.
void fail_without_connection(smtp_client& c) {
    smtp_abort(c);
    smtp_fail_message(c);
}

void smtp_connect(smtp_client& c) {
    if (c.queue.empty()) return;
    smtp_log(c, LOG_EMAIL, 7, str_format("%s: Connect to %s:%d", c.server, c.address, c.port));
    c.state = 2;
    adr_port to;
    adr_port_init(to, parse_ip_adr(c.address), c.port);
    tcp_connect(c.connection, to, false, true);
    arm_reply_timer(c);
    if (!tcp_is_open(c.connection)) fail_without_connection(c);
}

// A name fit for EHLO and a Message-ID: letters, digits, '-', '.', '_', or
// an address literal ("[192.0.2.1]").
bool is_clean_host_name(const str& name) {
    if (str_is_empty(name) || str_length(name) > 255) return false;
    for (int i = 0; i < str_length(name); i++) {
        unsigned char b = str_char_at(name, i);
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
              b == '-' || b == '.' || b == '_' || b == '[' || b == ']' || b == ':'))
            return false;
    }
    return true;
}

str ehlo_command() {
    return str_format("EHLO %s\r\n", smtp_host_name());
}

void send_auth(smtp_client& c) {
    if (str_equals_cstr(c.auth_mechanism, "PLAIN")) {
        str token = base64_encode(str_nul + c.user + str_nul + c.password, 2147483647);
        smtp_send(c, str_format("AUTH PLAIN %s\r\n", token), str("AUTH PLAIN ...\r\n"));
    } else {
        smtp_send(c, str_format("AUTH %s\r\n", c.auth_mechanism));
    }
    c.state = 8;
}

bool wants_auth(const smtp_client& c) {
    return !str_is_empty(c.auth_mechanism) && !str_is_empty(c.user);
}

void send_envelope_command(smtp_client& c) {
    const email_message& m = c.queue.front();
    auto it = m.envelope.begin();
    std::advance(it, c.envelope_index);
    c.envelope_index++;
    bool from = str_equals_cstr(str_lower(it->first), "from");
    smtp_send(c, str_format("%S%s\r\n", from ? "MAIL FROM:" : "RCPT TO:", smtp_path(it->second)));
}

// The first envelope command, or the end of the attempt without one.
void start_envelope(smtp_client& c) {
    c.envelope_index = 0;
    if (c.queue.front().envelope.empty()) {
        smtp_fail_message(c);
        return;
    }
    c.state = 9;
    send_envelope_command(c);
}

void start_tls_handshake(smtp_client& c) {
    tls_set_check_flag(c.tls, str_equals_cstr(read_setting("email_certs"), "false") ? 0 : 1);
    tls_start_handshake(c.tls);
}

// Whether this connection must have TLS before AUTH: STARTTLS asked for and
// credentials configured.
bool tls_required(const smtp_client& c) {
    return str_equals_cstr(c.tls_mode, "true") && !str_is_empty(c.user);
}

void on_reply(smtp_client& c, int code, const str& prompt) {
    bool ok = code >= 200 && code <= 299;
    bool more = code >= 300 && code <= 399;
    switch (c.state) {
        case 3:
            if (!ok) return fail_attempt(c, code);
            c.state = 4;
            smtp_send(c, ehlo_command());
            load_credentials(c);
            return;
        case 4:
            if (code >= 500 && code <= 599) {
                c.state = 5;
                smtp_send(c, ehlo_command());
                return;
            }
            if (!ok) return fail_attempt(c, code);
            if (!c.tls_active && (c.starttls_mark || tls_required(c))) {
                if (!c.starttls_mark) {
                    smtp_log(c, LOG_EMAIL, 3,
                             str_format("SMTP %s: Server does not offer STARTTLS", c.server));
                    smtp_fail_message(c);
                    return;
                }
                c.state = 6;
                smtp_send(c, str("STARTTLS\r\n"));
                return;
            }
            if (wants_auth(c)) return send_auth(c);
            return start_envelope(c);
        case 5:
            if (!ok) return fail_attempt(c, code);
            return start_envelope(c);
        case 6:
            if (code != 220) return fail_attempt(c, code);
            // Whatever came behind the 220 was sent before TLS and is not
            // the server's answer to anything.
            str_clear(c.receive_buffer);
            c.tls_active = true;
            str_clear(c.auth_mechanism);
            start_tls_handshake(c);
            c.state = 7;
            smtp_send(c, ehlo_command());
            return;
        case 7:
            if (wants_auth(c)) return send_auth(c);
            return start_envelope(c);
        case 8:
            if (ok) return start_envelope(c);
            if (more && !str_equals_cstr(c.auth_mechanism, "LOGIN")) {
                smtp_log(c, LOG_EMAIL, 5,
                         str_format("SMTP Server returned unexpected authentication result %d",
                                    code));
                smtp_fail_message(c);
                return;
            }
            if (!more) return fail_attempt(c, code);
            // Servers word the prompts differently ("Username:", "User Name"):
            // the decoded prompt tells which one is asked for.
            if (str_find(str_lower(base64_decode(prompt)), str("pass")) >= 0)
                smtp_send(c, base64_encode(c.password, 2147483647) + str_crlf,
                          str("(password)\r\n"));
            else if (str_find(str_lower(base64_decode(prompt)), str("user")) >= 0)
                smtp_send(c, base64_encode(c.user, 2147483647) + str_crlf, str("(user)\r\n"));
            return;
        case 9:
            if (!ok) return fail_attempt(c, code);
            if (c.envelope_index < int(c.queue.front().envelope.size()))
                return send_envelope_command(c);
            c.state = 10;
            smtp_send(c, str("DATA\r\n"));
            return;
        case 10:
            if (!more) return fail_attempt(c, code);
            c.state = 11;
            {
                str data = smtp_message_data(c.queue.front(), uint32_t(time_ms_now() / 1000));
                smtp_send(c, data, data, smtp_data_end_seconds);
            }
            return;
        case 11:
            if (!ok) return fail_attempt(c, code);
            c.state = 12;
            smtp_message_sent(c);
            smtp_send(c, str("QUIT\r\n"));
            return;
        case 12:
            return;
        default:
            smtp_log(c, LOG_EMAIL, 0, str("SMTP: Illegal state"));
            smtp_fail_message(c);
    }
}

bool is_field_name(const str& name) {
    if (str_is_empty(name)) return false;
    for (int i = 0; i < str_length(name); i++) {
        unsigned char b = str_char_at(name, i);
        if (b <= ' ' || b > '~' || b == ':') return false;
    }
    return true;
}

// Line ends made CR LF and a dot put before every line that starts with one.
str stuff_body(const str& body, int& length) {
    str out;
    int n = str_length(body);
    const char* p = str_data(body);
    length = 0;
    int begin = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && p[i] != '\r' && p[i] != '\n') continue;
        if (i > begin && p[begin] == '.') str_append_char(out, '.');
        str_append_bytes(out, p + begin, i - begin);
        length += i - begin;
        if (i == n) break;
        str_append(out, str_crlf);
        length += 2;
        if (i + 1 < n && (p[i + 1] == '\r' || p[i + 1] == '\n') && p[i + 1] != p[i]) i++;
        begin = i + 1;
    }
    return out;
}

}  // namespace

str smtp_host_name() {
    str name = read_setting("email_domain");
    if (is_clean_host_name(name)) return name;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && is_clean_host_name(str(host))) return str(host);
    return str("localhost");
}

str smtp_path(const str& text) {
    if (str_is_empty(text)) return str_empty;
    int n = str_length(text);
    auto angle = [](const str& t) {
        return str_is_empty(t) || str_char_at(t, 0) == '<' ? t : str("<") + t + str(">");
    };
    if (str_char_at(text, 0) == '"') {
        int last = str_find_last(text, str("\""));
        if (last > 0) return angle(str_trim(str_from(text, last + 1), str_whitespace));
    }
    int open = str_find(text, str("<"));
    if (open >= 0) {
        int close = str_find(str_from(text, open), str(">"));
        if (close > 0) return str_substr(text, open, close + 1);
    }
    (void)n;
    return angle(text);
}

str smtp_message_data(const email_message& m, uint32_t now_seconds) {
    str out;
    for (auto& [name, value] : m.headers) {
        str lower = str_lower(name);
        if (str_equals_cstr(str_left(name, 1), "-") || str_equals_cstr(lower, "bcc")) continue;
        if (!is_field_name(name)) {
            if (log_enabled(LOG_EMAIL, 4))
                log_add_message(LOG_EMAIL, 4, 0, str("SMTP: Header with an invalid name left out"),
                                str_empty);
            continue;
        }
        bool address = str_equals_cstr(lower, "from") || str_equals_cstr(lower, "to") ||
                       str_equals_cstr(lower, "cc");
        str_append(out, encode_header(name, str_trim(value, str_whitespace), address));
        str_append(out, str_crlf);
    }
    int length = 0;
    str body = stuff_body(m.body, length);
    str_append(out, str_format("Date:%s\r\n", format_email_date(now_seconds)));
    str_append(out, str("MIME-Version:1.0\r\n"));
    str_append(out, str_format("Content-Length:%d\r\n\r\n", length));
    str_append(out, body);
    str_append(out, str("\r\n.\r\n"));
    return out;
}

void smtp_start(smtp_client& c) {
    if (c.state != 0) return;
    auto ready = c.queue.begin();
    while (ready != c.queue.end() && ready->waiting)
        ++ready;
    if (ready == c.queue.end()) return;
    c.queue.splice(c.queue.begin(), c.queue, ready);
    load_credentials(c);
    arm_reply_timer(c);
    str host = get_host_part(c.server);
    c.port = str_to_int(get_port_part(c.server));
    c.tls_active = str_equals_cstr(c.tls_mode, "tls");
    if (c.port <= 0 || c.port > 65535) c.port = c.tls_active ? 465 : 25;
    if (is_host_name(host)) {
        c.state = 1;
        if (!post_dns_request) {
            smtp_log(c, LOG_EMAIL, 7, str_format("%s: Could not locate server", c.server));
            fail_without_connection(c);
            return;
        }
        post_dns_request(host, str("email ") + c.server, str("a"));
        return;
    }
    c.address = host;
    smtp_connect(c);
}

void smtp_on_dns_answer(smtp_client& c, const str& type, const str& host, const str& result) {
    if (c.queue.empty()) return;
    smtp_log(c, LOG_EMAIL, 7, str_format("%s: DNS %s returned %s", c.server, str_upper(type), result));
    if (c.state != 1) return;
    bool a = str_equals_cstr(type, "a");
    if (!a && !str_equals_cstr(type, "aaaa")) return;
    if (!str_is_empty(result)) {
        c.address = result;
        smtp_connect(c);
        return;
    }
    if (a && post_dns_request) {
        post_dns_request(host, str("email ") + c.server, str("aaaa"));
        return;
    }
    smtp_log(c, LOG_EMAIL, 7, str_format("%s: Could not locate server", c.server));
    fail_without_connection(c);
}

void smtp_on_connected(smtp_client& c) {
    if (c.queue.empty()) return;
    smtp_log(c, LOG_WEBCLIENT, 7, str_format("%s: Connected", c.server));
    str_clear(c.receive_buffer);
    c.starttls_offered = false;
    tls_reset(c.tls);
    tls_set_log_domain(c.tls, front_domain(c));
    tls_set_log_prefix(c.tls, str_format("SMTP %s", c.server));
    tls_set_server_name(c.tls, get_host_part(c.server));
    c.state = 3;
    if (c.tls_active) {
        start_tls_handshake(c);
        if (!tcp_send(c.connection, tls_send(c.tls, str_empty)))
            callback(c.timer, ctrl_scheduler, 0, callback_argument(lost_connection, c.server));
    }
}

int smtp_parse_reply(smtp_client& c, bool& starttls_offered) {
    for (;;) {
        int end = str_find(c.receive_buffer, str_crlf);
        if (end < 0) return 0;
        str line = str_left(c.receive_buffer, end);
        c.receive_buffer = str_from(c.receive_buffer, end + 2);
        if (str_length(line) >= 5 && str_equals_cstr(str_left(line, 3), "250")) {
            str text = str_from(line, 4);
            str keyword = str_field(text, 0, ' ');
            if (str_equals_cstr(keyword, "AUTH")) {
                str_set mechanisms = split_to_set(str_upper(str_rest(text, 1, ' ')), ' ');
                c.auth_mechanism = mechanisms.count(str("PLAIN"))   ? str("PLAIN")
                                   : mechanisms.count(str("LOGIN")) ? str("LOGIN")
                                                                    : str_empty;
            } else if (str_equals_cstr(keyword, "STARTTLS") &&
                       str_equals_cstr(read_setting("smtp_starttls"), "true")) {
                starttls_offered = true;
            }
        }
        if (str_length(line) >= 4 && str_char_at(line, 3) == ' ')
            return str_to_int(str_field(line, 0, ' '));
    }
}

void smtp_on_input(smtp_client& c, const str& bytes) {
    if (c.queue.empty()) return;
    if (c.tls_active) {
        str_append(c.receive_buffer, tls_receive(c.tls, bytes));
        str pending = tls_send(c.tls, str_empty);
        if (!str_is_empty(pending)) tcp_send(c.connection, pending);
        if (c.tls.failed) {
            smtp_log(c, LOG_EMAIL, 3, str_format("SMTP %s: TLS failed", c.server));
            fail_without_connection(c);
            return;
        }
    } else {
        str_append(c.receive_buffer, bytes);
    }
    str first_line = str_field(c.receive_buffer, 0, '\n');
    str prompt = str_trim(str_field(first_line, 1, ' '), str_whitespace);
    str copy = c.receive_buffer;
    // An offer read in an earlier receive of the same reply still counts.
    int code = smtp_parse_reply(c, c.starttls_offered);
    if (code == 0) {
        if (str_length(c.receive_buffer) > max_reply_line) {
            smtp_log(c, LOG_EMAIL, 3, str_format("SMTP %s: Reply line too long", c.server));
            fail_without_connection(c);
        }
        return;
    }
    smtp_log(c, LOG_EMAIL, 8, str("Received SMTP traffic"), copy);
    if (c.starttls_offered) c.starttls_mark = true;
    c.starttls_offered = false;
    on_reply(c, code, prompt);
}

void smtp_on_closed(smtp_client& c) {
    int state = c.state;
    smtp_abort(c);
    if (state >= 1 && state <= 11 && !c.queue.empty()) {
        smtp_log(c, LOG_EMAIL, 5,
                 str_format("SMTP %s: Connection closed before the message was sent", c.server));
        smtp_fail_message(c);
        return;
    }
    smtp_start(c);
}

void smtp_timeout(const str& server) {
    auto it = smtp_clients.find(server);
    if (it == smtp_clients.end() || it->second.state == 0) return;
    smtp_client& c = it->second;
    if (c.state == 12) {
        // The message was accepted; only the server's close is missing.
        smtp_abort(c);
        smtp_start(c);
        return;
    }
    smtp_log(c, LOG_EMAIL, 3, str("Timeout"), str_empty, true);
    fail_without_connection(c);
}

void smtp_abort(smtp_client& c) {
    c.state = 0;
    tcp_release(c.connection);
    clear(c.timer);
}

void email_on_dns_response(const str& tag, const str& type, const str& host, const str& result) {
    str word = str_field(tag, 0, ' ');
    if (str_equals_cstr(word, "email")) {
        auto it = smtp_clients.find(str_rest(tag, 1, ' '));
        if (it != smtp_clients.end()) smtp_on_dns_answer(it->second, type, host, result);
    } else if (str_equals_cstr(word, "imap")) {
        imap_on_dns_answer(str_to_int(str_field(tag, 1, ' ')), type, result);
    }
}

void smtp_client_prepare(std::vector<pollfd>& entries) {
    for (auto it = smtp_clients.begin(); it != smtp_clients.end();) {
        smtp_client& c = it->second;
        int fd = tcp_descriptor(c.connection);
        if (is_usable_descriptor(fd)) {
            bool write = c.state == 2 || has_pending_output(c.connection);
            entries.push_back(pollfd{fd, short(POLLIN | (write ? POLLOUT : 0)), 0});
        } else if (c.state == 0 && c.queue.empty()) {
            if (log_enabled(LOG_EMAIL, 7))
                log_add_message(LOG_EMAIL, 7, 0, str_format("Closing connection %s", c.server),
                                str_empty);
            it = smtp_clients.erase(it);
            continue;
        }
        ++it;
    }
}

void smtp_client_handle(const pollfd* entries, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (entries[i].revents == 0) continue;
        for (auto& [server, c] : smtp_clients) {
            int fd = tcp_descriptor(c.connection);
            if (fd != entries[i].fd || !is_usable_descriptor(fd)) continue;
            if (poll_entry_writable(entries[i])) {
                if (c.state == 2) smtp_on_connected(c);
                if (has_pending_output(c.connection) && !tcp_send(c.connection, str_empty)) {
                    smtp_on_closed(c);
                    break;
                }
            }
            if (poll_entry_readable(entries[i]) && tcp_descriptor(c.connection) == fd) {
                bool closed = false;
                str data = tcp_receive(c.connection, closed);
                if (closed)
                    smtp_on_closed(c);
                else if (!str_is_empty(data))
                    smtp_on_input(c, data);
            }
            break;
        }
    }
}
