// The DNS client of the server half: queries over UDP with retransmission
// (over TCP after a truncated answer), answers read into the cache, waiting
// callers run on completion.
#pragma once

#include <poll.h>

#include <list>
#include <map>
#include <vector>

#include "base/callback.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "net/dns_cache.h"
#include "net/ip_address.h"
#include "net/tcp.h"
#include "net/udp.h"

struct dns_request {
    int id = 0;
    std::list<callback_argument> callbacks;
    str name;
    int kind = 0;
    str query;
    int attempts = 0;
    timeout timer;
    // Each request queries from sockets of its own, on ports of the kernel's
    // random choice.
    UDP socket4;
    UDP socket6;
    // A truncated answer (TC set) asks the same server again over TCP: the
    // connection, the framed answer read so far, and whether the request
    // has gone over to TCP (its UDP retransmissions then pause).
    tcp_handle tcp;
    str tcp_input;
    bool over_tcp = false;
};

struct dns_cache_entry {
    str value;
    timeout expiry;
};

struct dns_resolver {
    std::map<int, dns_request> requests;
    std::map<str, int, str_less_fn> pending;
    ip_adr current_server;
    std::list<ip_adr> servers;
    std::map<str, dns_cache_entry, str_less_fn> cache;
    mutex dns_mutex{lock_rank_dns};  // guards requests, pending and cache
};

// The one resolver of the process.
extern dns_resolver global_dns_resolver;
// The name servers' port; 53 outside tests.
extern int dns_server_port;
// Requests in flight at most; a request beyond them ends at once with a
// negative entry.
extern const int dns_max_requests;

void request_dns(dns_resolver& r, const str& name, int kind, const callback_argument& done);
// A datagram from a DNS socket; the caller holds srv_run_mutex.
void on_pdu_available(dns_resolver& r, const str& datagram, const adr_port& source);
// ignored: not an answer to the request (it goes on waiting); truncated: an
// answer to it with TC set, of which nothing is used or cached; taken: its
// records are in the cache.
enum class dns_answer { ignored, taken, truncated };
dns_answer process_answer(dns_resolver& r, const str& datagram, int id);
void resend_request(int id);  // retransmission timer of global_dns_resolver
void call_and_delete(dns_resolver& r, int id);
str build_dns_query(const str& name, int id, int kind);
// False when the name cannot be read (pointer loop, beyond the datagram).
bool read_dns_name(const str& datagram, int offset, str& name, int& end_offset);
bool dns_name_is_valid(const str& name);
int dns_query_id(const str& datagram);

// The SIP thread's loop polls these descriptors for the events given and
// reports those that came.
void dns_socket_descriptors(dns_resolver& r, std::vector<pollfd>& out);
void dns_socket_ready(dns_resolver& r, int descriptor, short events);
