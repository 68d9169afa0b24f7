// The mail queue: send_email with its envelope and server choice, the queue
// discipline with bounded retries, and the mail spool that keeps queued mail
// across a restart.
//
// Spool file "<number>.mail": the line "KMAIL 1", then records of a tag
// letter, a blank, the decimal length, LF, that many bytes and LF: s the
// server text, d the domain id, r the retries, e and a an envelope kind and
// address, h and v a header name and value, b the body.
#include "interfaces/mail_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "interfaces/email_address.h"
#include "interfaces/smtp_client.h"
#include "net/run_locks.h"
#include "services/voicemail_store.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

int emails_sent = 0;
int emails_dropped = 0;
str mail_spool_folder("mailqueue");

namespace {

int next_spool_id = 1;

void email_log(int domain, int level, const str& text) {
    if (log_enabled(LOG_EMAIL, level)) log_add_message(LOG_EMAIL, level, 0, text, str_empty);
    if (domain > 0 && log_enabled_domain(LOG_EMAIL, level, domain))
        log_add_message(LOG_EMAIL, level, domain, text, str_empty);
}

str spool_path(int id) {
    return str_format("%s/%d.mail", mail_spool_folder, id);
}

void add_record(str& out, char tag, const str& value) {
    str_append(out, str_format("%c %d\n", tag, str_length(value)));
    str_append(out, value);
    str_append(out, str_lf);
}

// One record off the text at pos; false at the end or on a malformed record.
bool take_record(const str& text, int& pos, char& tag, str& value) {
    int n = str_length(text);
    if (pos + 3 > n) return false;
    tag = char(str_char_at(text, pos));
    if (str_char_at(text, pos + 1) != ' ') return false;
    int line_end = str_find(str_from(text, pos), str_lf);
    if (line_end < 0) return false;
    str digits = str_substr(text, pos + 2, line_end - 2);
    if (!str_is_number(digits) || str_length(digits) > 9) return false;
    int length = str_to_int(digits);
    int start = pos + line_end + 1;
    if (length < 0 || start + length + 1 > n || str_char_at(text, start + length) != '\n')
        return false;
    value = str_substr(text, start, length);
    pos = start + length + 1;
    return true;
}

bool parse_spool_file(const str& text, email_message& m, str& server) {
    static const str magic("KMAIL 1\n");
    if (!str_equals(str_left(text, str_length(magic)), magic)) return false;
    int pos = str_length(magic);
    char tag;
    str value, kind, name;
    bool has_server = false;
    while (pos < str_length(text)) {
        if (!take_record(text, pos, tag, value)) return false;
        switch (tag) {
            case 's': server = value; has_server = true; break;
            case 'd': m.domain_id = str_to_int(value); break;
            case 'r': m.retries = str_to_int(value); break;
            case 'e': kind = value; break;
            case 'a': m.envelope.push_back({kind, value}); break;
            case 'h': name = value; break;
            case 'v': m.headers.push_back({name, value}); break;
            case 'b': m.body = value; break;
            default: return false;
        }
    }
    return has_server && !str_is_empty(server);
}

bool is_private_header(const str& name) {
    return str_equals_cstr(str_left(name, 1), "-") || str_equals_cstr(name, "sms");
}

// The addresses of an address header: each entry of its list, normalised
// and split; entries that do not parse add nothing.
void add_envelope_entries(email_message& m, const str& name, const str& value) {
    str kind = str_lower(name);
    bool from = str_equals_cstr(kind, "from");
    if (!from && !str_equals_cstr(kind, "to") && !str_equals_cstr(kind, "cc") &&
        !str_equals_cstr(kind, "bcc"))
        return;
    std::vector<str> entries = split_address_list(value);
    if (from && entries.size() > 1) entries.resize(1);
    for (const str& entry : entries) {
        str display, address;
        if (!parse_email_address(normalize_email_address(entry), display, address)) continue;
        std::pair<str, str> item(name, format_name_address(str_empty, address));
        if (from)
            m.envelope.push_front(item);
        else
            m.envelope.push_back(item);
    }
}

str choose_server(int domain_id) {
    str server = str_trim(ctrl_read_registry(find_setting(str("email_smtp"))), str_whitespace);
    if (domain_id != 0 && !str_equals_cstr(read_setting("email_global"), "true"))
        server = str_trim(get(domains, domain_id, "email_smtp"), str_whitespace);
    return server;
}

smtp_client& client_for(const str& server) {
    smtp_client& c = smtp_clients[server];
    c.server = server;
    return c;
}

// A waiting message's retry timer: the message may go again.
void retry_due(const str& server, int id) {
    auto it = smtp_clients.find(server);
    if (it == smtp_clients.end()) return;
    for (email_message& q : it->second.queue)
        if (q.spool_id == id) q.waiting = false;
    if (it->second.state == 0) smtp_start(it->second);
}

void arm_retry(smtp_client& c, email_message& m) {
    int delay = smtp_first_retry_seconds;
    for (int i = 1; i < m.retries && delay < smtp_longest_retry_seconds; i++)
        delay *= 2;
    if (delay > smtp_longest_retry_seconds) delay = smtp_longest_retry_seconds;
    m.waiting = true;
    callback(m.retry_timer, ctrl_scheduler, time_ns_from_seconds(delay),
             callback_argument(retry_due, c.server, m.spool_id));
}

// A text body outside ASCII names its charset; every message gets a
// Message-ID, made once so that every attempt carries the same one.
void add_identity_headers(email_message& m) {
    bool has_id = false, has_type = false;
    for (auto& [name, value] : m.headers) {
        if (str_equals_nocase_cstr(name, "Message-ID")) has_id = true;
        if (str_equals_nocase_cstr(name, "Content-Type")) {
            has_type = true;
            value = text_content_type(value, m.body);
        }
    }
    if (!has_type && has_non_ascii(m.body))
        m.headers.push_back({str("Content-Type"), str("text/plain;charset=utf-8")});
    if (!has_id)
        m.headers.push_back(
            {str("Message-ID"), str_format("<%s@%s>", random_token(24), smtp_host_name())});
}

}  // namespace

bool spool_write(email_message& m, const str& server) {
    if (m.spool_id == 0) {
        make_directories(mail_spool_folder + str("/x"));
        mkdir(c_str(mail_spool_folder + str_nul), 0700);
        chmod(c_str(mail_spool_folder + str_nul), 0700);
        while (file_exists(spool_path(next_spool_id)))
            next_spool_id++;
        m.spool_id = next_spool_id++;
    }
    str text("KMAIL 1\n");
    add_record(text, 's', server);
    add_record(text, 'd', str_from_int(m.domain_id));
    add_record(text, 'r', str_from_int(m.retries));
    for (auto& [kind, address] : m.envelope) {
        add_record(text, 'e', kind);
        add_record(text, 'a', address);
    }
    for (auto& [name, value] : m.headers) {
        add_record(text, 'h', name);
        add_record(text, 'v', value);
    }
    add_record(text, 'b', m.body);
    return write_file(text, spool_path(m.spool_id));
}

void spool_remove(email_message& m) {
    if (m.spool_id != 0) remove_file(spool_path(m.spool_id), true);
}

bool send_email(int domain_id, const str& from, const str& to, const str& body,
                const email_header_list& headers) {
    if (str_is_empty(from) || str_is_empty(to)) {
        email_log(domain_id, 8, str("Dont send email because To/From header is empty"));
        return false;
    }
    email_message m;
    m.headers = headers;
    email_set_header(str("From"), from, m.headers, true);
    email_set_header(str("To"), to, m.headers, true);
    for (auto& [name, value] : m.headers)
        add_envelope_entries(m, name, value);
    m.domain_id = domain_id;
    m.body = body;
    str server = choose_server(domain_id);
    if (str_is_empty(server)) {
        email_log(domain_id, 5, str("SMTP: No email server specified"));
        return false;
    }
    for (auto it = m.headers.begin(); it != m.headers.end();)
        it = is_private_header(it->first) ? m.headers.erase(it) : std::next(it);
    add_identity_headers(m);
    if (!spool_write(m, server)) {
        spool_remove(m);
        email_log(domain_id, 2, str_format("SMTP: Could not store email for %s", server));
        return false;
    }
    smtp_enqueue(client_for(server), m);
    return true;
}

void smtp_enqueue(smtp_client& c, const email_message& m) {
    c.queue.push_back(email_message());
    email_message& q = c.queue.back();
    q.body = m.body;
    q.envelope = m.envelope;
    q.domain_id = m.domain_id;
    q.retries = m.retries;
    q.spool_id = m.spool_id;
    for (auto& h : m.headers)
        if (!is_private_header(h.first)) q.headers.push_back(h);
    if (c.state == 0) smtp_start(c);
}

namespace {

// The end of an attempt: QUIT on a connection still open (its close starts
// the next message), else on to the next message at once.
void end_attempt(smtp_client& c) {
    if (tcp_is_open(c.connection)) {
        str quit("QUIT\r\n");
        tcp_send(c.connection, c.tls_active ? tls_send(c.tls, quit) : quit);
        c.state = 12;
        return;
    }
    smtp_abort(c);
    smtp_start(c);
}

void drop_front(smtp_client& c, const str& why) {
    email_message& m = c.queue.front();
    emails_dropped++;
    str recipient;
    for (auto& [kind, address] : m.envelope)
        if (!str_equals_nocase_cstr(kind, "from")) {
            recipient = address;
            break;
        }
    email_log(m.domain_id, 3, str_format("Dropping email to %s %s", recipient, why));
    spool_remove(m);
    c.queue.pop_front();
}

}  // namespace

void smtp_fail_message(smtp_client& c) {
    if (!c.queue.empty()) {
        email_message& m = c.queue.front();
        m.retries++;
        if (m.retries > 9) {
            emails_dropped++;
            email_log(m.domain_id, 3, str_format("Dropping email after %d retries", m.retries));
            spool_remove(m);
            c.queue.pop_front();
        } else {
            spool_write(m, c.server);
            arm_retry(c, m);
            c.queue.splice(c.queue.end(), c.queue, c.queue.begin());
        }
    }
    end_attempt(c);
}

void smtp_drop_message(smtp_client& c, int code) {
    if (!c.queue.empty())
        drop_front(c, str_format("after the permanent error %d", code));
    end_attempt(c);
}

void smtp_message_sent(smtp_client& c) {
    if (c.queue.empty()) return;
    emails_sent++;
    spool_remove(c.queue.front());
    c.queue.pop_front();
}

void load_mail_queue() {
    std::vector<dir_entry> entries;
    list_directory(entries, mail_spool_folder);
    std::vector<int> ids;
    for (const dir_entry& e : entries) {
        if (e.is_dir || !str_equals_cstr(str_right(e.name, 5), ".mail")) continue;
        str number = str_left(e.name, str_length(e.name) - 5);
        if (str_is_number(number) && str_length(number) <= 9) ids.push_back(str_to_int(number));
    }
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
        if (id >= next_spool_id) next_spool_id = id + 1;
        email_message m;
        str server;
        str text = read_file(spool_path(id), true);
        if (id <= 0 || !parse_spool_file(text, m, server)) {
            email_log(0, 2, str_format("SMTP: Queued email %d cannot be read", id));
            rename_file(spool_path(id), spool_path(id) + str(".bad"));
            continue;
        }
        m.spool_id = id;
        smtp_enqueue(client_for(server), m);
    }
    if (!ids.empty()) email_log(0, 5, str_format("SMTP: %d queued emails loaded", int(ids.size())));
}

str email_stat() {
    return str_format("%d / %d", emails_sent, emails_dropped);
}

void delete_message(int row) {
    if (row == 0) return;
    mutex_lock(ctrl_run_mutex, "delete_message", 1);
    str file = get(messages, row, "filename");
    delete_row(messages, row);
    check_references(file);
    mutex_unlock(ctrl_run_mutex, "delete_message", 2);
}
