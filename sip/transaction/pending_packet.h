// The transactions of the server half (RFC 3261 §17): our requests until
// their final response, with retransmission, fail-over, challenge answers
// and the internal 408 and 503; our final responses to INVITEs until their
// ACK and reliable provisional responses until their PRACK; and the
// responses to received requests, kept to answer retransmissions.
// Everything here needs srv_run_mutex.
#pragma once

#include <cstdint>

#include "base/limit_report.h"
#include "base/str.h"
#include "net/ip_address.h"
#include "sip/sip_message.h"
#include "sip/transaction/sip_routing.h"

// RFC 3261 §17.1.1.1.
enum {
    sip_t1_ms = 500,
    sip_t2_ms = 4000,
    sip_t4_ms = 5000,
};

// What a pending packet is, for its retransmission schedule.
enum class pending_kind {
    invite_request,        // Timer A; stops at the first response
    request,               // Timer E; every T2 after a provisional response
    invite_final,          // non-2xx to an INVITE: Timer G until the ACK
    invite_success,        // 2xx to an INVITE: §13.3.1.4 until the ACK
    reliable_provisional,  // RFC 3262 §3: until the PRACK
};

// The wait before the next transmission after the sent-th one (1 for the
// first) in milliseconds; 0 when nothing is sent again. provisional: a
// provisional response to the request has arrived.
int retransmission_delay_ms(pending_kind kind, transport_code transport, int sent,
                            bool provisional);

// The transaction lifetime of a request in milliseconds: its
// transaction_timeout in seconds, 32 s for 0 or less.
int64_t transaction_lifetime_ms(const sip_message& request);

// The Via branch of a request: "z9hG4bK-" and the hex MD5 of its Call-ID,
// CSeq number, From tag, method and attempt (a new one per target tried),
// keyed by a secret of this process.
str request_branch(sip_message& request, int attempt);

// Sends a message of the server half as a pending packet (send_packet
// without its recording seam): a response through its server transaction,
// a request (other than ACK) as a new client transaction. Caller holds
// srv_run_mutex.
void send_pending_packet(sip_message& m);

// A response from the network: true when it was handled here (matched to a
// client transaction and passed on or answered, or dropped); false when it
// matches none.
bool receive_client_response(sip_message& response);

// A request from the network, before dispatch: true when it is a
// retransmission of a request already received (it is answered again with
// the last response, if any, and goes no further). An ACK ends the
// repetition of the final response it acknowledges and goes on. A REGISTER
// always goes on: the registrar's dialog absorbs its retransmissions.
// One source address keeps a quarter of the remembered requests at most.
bool absorb_request(sip_message& request);
extern limit_report server_transactions_per_source_limit;
// The server transaction of a received request (RFC 3261 §17.2.3: Via
// branch, sent-by and method) as a text_hash. The request has a Via.
uint64_t server_transaction_id(sip_message& request);

// The number of pending packets (requests and responses being repeated);
// readable without srv_run_mutex.
int pending_packets_size();
// One line per pending packet: method or status, CSeq, Call-ID,
// destination, transmissions, seconds left, "<br>".
str get_pending_packets();
// Ends the repetition of the reliable provisional response to the INVITE
// of that call and CSeq number (from a PRACK's RAck).
void stop_message_repetition(const str& call_id, uint32_t cseq, const str& method);
// A final response to an INVITE that got no ACK within 64 T1: for a call
// port's response logs "Did not receive ACK, disconnecting call %s" and
// ends the port (drop_unacknowledged_call); a stateless answer only
// leaves a log line.
void pending_packet_timeout(const sip_message& response);
// Whether a client transaction waits for its answer on the TCP or TLS
// connection of that key.
bool connection_has_transactions(const str& connection);
// The connection of that key closed or failed: each client transaction
// waiting on it fails at once (RFC 3261 §17.1.4, RFC 3263 §4.3), moving to
// its next target when it has one and no provisional response came, else
// with an internal 503. Done at the next turn of the SIP timers, so that the
// sender that found the connection broken is not re-entered.
void transactions_connection_lost(const str& connection);
// Reset: forgets every transaction.
void clear_pending_packets();

// Chooses and resolves the targets of a request; resolve_next_hop unless a
// test sets its own.
extern void (*next_hop_resolver)(const sip_message& request, uint64_t token,
                                 sip_targets_ready done);
