// The SMTP client: one client per mail server text, delivering its queue of
// e-mails one message and one connection at a time, with implicit TLS or
// STARTTLS and AUTH PLAIN or LOGIN. Driven by the control main loop, the
// name look-up answers and its timers; every entry point runs with
// ctrl_run_mutex held.
#pragma once

#include <poll.h>

#include <cstddef>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "base/str.h"
#include "base/timer.h"
#include "crypto/tls_record.h"
#include "interfaces/mime.h"
#include "net/tcp.h"

// One queued e-mail. The envelope holds (header name, "<address>") pairs,
// the sender first.
struct email_message {
    str body;
    std::list<std::pair<str, str>> envelope;
    email_header_list headers;
    int retries = 0;
    int domain_id = 0;
    // The number of the message's file in the mail spool; 0 while it has none.
    int spool_id = 0;
    // Set while the message waits for its retry timer after a failure.
    bool waiting = false;
    timeout retry_timer;
};

struct smtp_client {
    str auth_mechanism;  // "PLAIN", "LOGIN" or empty
    bool starttls_mark = false;
    bool tls_active = false;
    tls_connection tls;
    str server;  // the key in smtp_clients
    tcp_handle connection;
    str user;
    str password;
    str tls_mode;
    str address;
    int port = 0;
    std::list<email_message> queue;
    int state = 0;
    str receive_buffer;
    timeout timer;
    // Where the envelope walk of the current attempt stands.
    int envelope_index = 0;
    // A STARTTLS offer among the lines of the reply being read, which may
    // arrive over several receives.
    bool starttls_offered = false;
};

extern std::map<str, smtp_client, str_less_fn> smtp_clients;

// The longest wait for a reply, and the delay before the first retry; the
// retry delay doubles with each failure up to the longest.
extern const int smtp_reply_seconds;
// The wait for the answer to the end of the message data (RFC 5321
// 4.5.3.2): a server may take long to accept, and an early give-up sends
// the mail twice.
extern const int smtp_data_end_seconds;
extern const int smtp_first_retry_seconds;
extern const int smtp_longest_retry_seconds;

void smtp_start(smtp_client& c);
void smtp_on_dns_answer(smtp_client& c, const str& type, const str& host, const str& result);
void smtp_on_connected(smtp_client& c);
void smtp_on_input(smtp_client& c, const str& bytes);
void smtp_on_closed(smtp_client& c);
void smtp_timeout(const str& server);
// Ends the attempt without a QUIT: state 0, connection released.
void smtp_abort(smtp_client& c);
// The reply code of the first complete reply in the buffer (0 while none is
// complete); a STARTTLS offer among its lines sets the flag, an AUTH line the
// mechanism.
int smtp_parse_reply(smtp_client& c, bool& starttls_offered);
// The message data of the front message as sent after DATA: header section,
// body with CR LF line ends and dot-stuffing, and the final ".".
str smtp_message_data(const email_message& m, uint32_t now_seconds);
str smtp_path(const str& text);
// The name this system gives itself in EHLO and in Message-IDs: the
// setting email_domain, else the host name of the machine.
str smtp_host_name();

// The answer of the server half's name look-up whose tag began with "email"
// or "imap": routed to the client it names.
void email_on_dns_response(const str& tag, const str& type, const str& host, const str& result);

// The control main loop's duties, as for the HTTP client.
void smtp_client_prepare(std::vector<pollfd>& entries);
void smtp_client_handle(const pollfd* entries, size_t count);
