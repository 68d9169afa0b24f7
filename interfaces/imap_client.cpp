// The IMAP client: connection and TLS, the login started by the greeting,
// the tagged completions that move it on, and the bounds on what a server
// can make it hold.
#include "interfaces/imap_client.h"

#include <algorithm>

#include "base/framing.h"
#include "base/log.h"
#include "crypto/tls_handshake.h"
#include "net/ip_address.h"
#include "net/socket_options.h"
#include "net/web_client.h"
#include "store/settings_registry.h"

std::map<int, imap_client> imap_clients;
const int imap_max_line = 64 * 1024;

namespace {

int next_imap_id = 1;

void imap_log(const imap_client& c, int level, const str& text, const str& extra = str_empty) {
    if (log_enabled(LOG_EMAIL, level)) log_add_message(LOG_EMAIL, level, 0, text, extra);
    if (c.domain_id > 0 && log_enabled_domain(LOG_EMAIL, level, c.domain_id))
        log_add_message(LOG_EMAIL, level, c.domain_id, text, extra);
}

bool is_atom(const str& s) {
    if (str_is_empty(s)) return false;
    for (int i = 0; i < str_length(s); i++) {
        unsigned char b = str_char_at(s, i);
        if (b <= ' ' || b >= 0x7F || str_contains_char(str("(){%*\"\\]"), b)) return false;
    }
    return true;
}

void start_connect(imap_client& c, const str& address) {
    adr_port to;
    adr_port_init(to, parse_ip_adr(address), c.port);
    c.connecting = true;
    tcp_connect(c.connection, to, false, true);
    tls_reset(c.tls);
    tls_set_log_domain(c.tls, c.domain_id);
    tls_set_log_prefix(c.tls, str_format("IMAP %s", c.server));
    tls_set_server_name(c.tls, c.server);
    tls_set_check_flag(c.tls, str_equals_cstr(read_setting("email_certs"), "false") ? 0 : 1);
    tls_start_handshake(c.tls);
    tcp_send(c.connection, tls_send(c.tls, str_empty));
}

// The length of the literal that ends the line ("{n}" or "{n+}"), -1 when
// the line ends in none.
int literal_length(const str& line) {
    int n = str_length(line);
    if (n < 3 || str_char_at(line, n - 1) != '}') return -1;
    int open = str_find_last(line, str("{"));
    if (open < 0) return -1;
    str digits = str_trim_right_char(str_substr(line, open + 1, n - open - 2), '+');
    if (!str_is_number(digits) || str_length(digits) > 9) return imap_max_line + 1;
    return str_to_int(digits);
}

}  // namespace

// An IMAP string: the atom itself, a quoted string, or a literal for text
// that a quoted string cannot carry (CR, LF, bytes above 0x7F).
str imap_string(const str& s) {
    if (is_atom(s)) return s;
    bool quotable = true;
    for (int i = 0; i < str_length(s); i++) {
        unsigned char b = str_char_at(s, i);
        if (b == '\r' || b == '\n' || b == 0 || b >= 0x80) quotable = false;
    }
    if (!quotable) return str_format("{%d+}\r\n%s", str_length(s), s);
    str out("\"");
    for (int i = 0; i < str_length(s); i++) {
        unsigned char b = str_char_at(s, i);
        if (b == '"' || b == '\\') str_append_char(out, '\\');
        str_append_char(out, b);
    }
    str_append_char(out, '"');
    return out;
}

int imap_connect(const str& server, int port, const str& user, const str& password,
                 int domain_id) {
    int id = next_imap_id++;
    imap_client& c = imap_clients[id];
    c.server = server;
    c.port = port > 0 && port < 65536 ? port : 993;
    c.user = user;
    c.password = password;
    c.domain_id = domain_id;
    c.current_tag = str("*");
    if (is_host_name(server)) {
        if (post_dns_request) post_dns_request(server, str_format("imap %d", id), str("a"));
    } else {
        start_connect(c, server);
    }
    return id;
}

void imap_send_command(imap_client& c, const str& command) {
    c.current_tag = str_format("a05%d", c.tag_counter++);
    tcp_send(c.connection, tls_send(c.tls, str_format("%s %s\r\n", c.current_tag, command)));
}

void imap_on_input(imap_client& c, const str& bytes) {
    str plaintext = tls_receive(c.tls, bytes);
    str pending = tls_send(c.tls, str_empty);
    if (!str_is_empty(pending)) tcp_send(c.connection, pending);
    imap_on_plaintext(c, plaintext);
}

void imap_on_plaintext(imap_client& c, const str& plaintext) {
    str_append(c.receive_buffer, plaintext);
    // Walk the complete lines; a literal's bytes are skipped by count. Each
    // completion moves the login on, and the walk goes on behind it.
    for (;;) {
        int pos = c.scan_pos;
        bool completed = false;
        str completion;
        int n = str_length(c.receive_buffer);
        while (pos < n) {
            if (c.literal_left > 0) {
                int take = std::min(c.literal_left, n - pos);
                c.literal_left -= take;
                pos += take;
                continue;
            }
            int end = str_find(str_from(c.receive_buffer, pos), str_crlf);
            if (end < 0) break;
            str line = str_substr(c.receive_buffer, pos, end);
            pos += end + 2;
            int literal = literal_length(line);
            if (literal > imap_max_line) {
                imap_log(c, 3, str_format("IMAP: Literal of %d bytes from %s is too long",
                                          literal, c.server));
                tcp_release(c.connection);
                str_clear(c.receive_buffer);
                c.scan_pos = 0;
                return;
            }
            if (literal > 0) c.literal_left = literal;
            bool greeting = c.login_stage == 0 && str_equals_cstr(str_left(line, 2), "* ");
            bool tagged = str_equals(str_field(line, 0, ' '), c.current_tag) &&
                          str_ne_cstr(c.current_tag, "*");
            if (greeting || tagged) {
                completed = true;
                completion = str_left(c.receive_buffer, pos);
                c.receive_buffer = str_from(c.receive_buffer, pos);
                c.scan_pos = 0;
                break;
            }
        }
        if (!completed) {
            c.scan_pos = pos;
            if (str_length(c.receive_buffer) - pos > imap_max_line ||
                str_length(c.receive_buffer) > 16 * imap_max_line) {
                imap_log(c, 3, str_format("IMAP: Line from %s is too long", c.server));
                tcp_release(c.connection);
                str_clear(c.receive_buffer);
                c.scan_pos = 0;
            }
            return;
        }
        imap_log(c, 7, str_format("IMAP: Received %d bytes", str_length(completion)), completion);
        if (c.login_stage == 0) {
            imap_send_command(c, str_format("login %s %s", imap_string(c.user),
                                            imap_string(c.password)));
            c.login_stage = 1;
        } else if (c.login_stage == 1) {
            imap_send_command(c, str("select inbox"));
            c.login_stage = 2;
        }
    }
}

void imap_on_dns_answer(int id, const str& type, const str& address) {
    auto it = imap_clients.find(id);
    if (it == imap_clients.end()) return;
    imap_client& c = it->second;
    if (!str_is_empty(address)) {
        start_connect(c, address);
    } else if (str_equals_cstr(type, "a") && post_dns_request) {
        post_dns_request(c.server, str_format("imap %d", id), str("aaaa"));
    } else {
        imap_log(c, 7, str_format("%s: Could not locate server", c.server));
    }
}

void imap_close(int id) {
    auto it = imap_clients.find(id);
    if (it == imap_clients.end()) return;
    tcp_release(it->second.connection);
    imap_clients.erase(it);
}

void imap_client_prepare(std::vector<pollfd>& entries) {
    for (auto& [id, c] : imap_clients) {
        int fd = tcp_descriptor(c.connection);
        if (!is_usable_descriptor(fd)) continue;
        bool write = c.connecting || has_pending_output(c.connection);
        entries.push_back(pollfd{fd, short(POLLIN | (write ? POLLOUT : 0)), 0});
    }
}

void imap_client_handle(const pollfd* entries, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (entries[i].revents == 0) continue;
        for (auto& [id, c] : imap_clients) {
            int fd = tcp_descriptor(c.connection);
            if (fd != entries[i].fd || !is_usable_descriptor(fd)) continue;
            if (poll_entry_writable(entries[i])) {
                c.connecting = false;
                if (has_pending_output(c.connection)) tcp_send(c.connection, str_empty);
            }
            if (poll_entry_readable(entries[i]) && tcp_descriptor(c.connection) == fd) {
                bool closed = false;
                str data = tcp_receive(c.connection, closed);
                if (closed) {
                    imap_log(c, 7, str_format("IMAP: %s closed the connection", c.server));
                    tcp_release(c.connection);
                } else if (!str_is_empty(data)) {
                    imap_on_input(c, data);
                }
            }
            break;
        }
    }
}
