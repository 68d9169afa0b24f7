// A small IMAP client over implicit TLS: it logs in with a user name and
// password once the server's greeting has come and selects the INBOX.
// Nothing in the daemon starts one; the control main loop serves those that
// exist. Callers hold ctrl_run_mutex.
#pragma once

#include <poll.h>

#include <cstddef>
#include <map>
#include <vector>

#include "base/str.h"
#include "crypto/tls_record.h"
#include "net/tcp.h"

struct imap_client {
    int domain_id = 0;
    str user;
    str password;
    str server;
    int port = 993;
    tcp_handle connection;
    tls_connection tls;
    int login_stage = 0;  // 0 before login, 1 login sent, 2 select sent
    int tag_counter = 1;
    str receive_buffer;  // lines not yet answered
    str current_tag;
    // Bytes of a literal still to come inside the current response.
    int literal_left = 0;
    // Bytes of the receive buffer already walked.
    int scan_pos = 0;
    bool connecting = false;
};

extern std::map<int, imap_client> imap_clients;

// Longest line or literal the client takes; more ends the connection.
extern const int imap_max_line;

// Creates a client and starts its connection (a host name is looked up
// through the server half first); the client's id.
int imap_connect(const str& server, int port, const str& user, const str& password,
                 int domain_id);
void imap_send_command(imap_client& c, const str& command);
void imap_on_input(imap_client& c, const str& bytes);
// The server's bytes once out of TLS: every complete response in them is
// taken, each completion moving the login on.
void imap_on_plaintext(imap_client& c, const str& plaintext);
// A string argument of a command: the atom itself, a quoted string, or a
// literal for text that a quoted string cannot carry.
str imap_string(const str& s);
void imap_on_dns_answer(int id, const str& type, const str& address);
// Closes the connection and forgets the client.
void imap_close(int id);

void imap_client_prepare(std::vector<pollfd>& entries);
void imap_client_handle(const pollfd* entries, size_t count);
