// Instant messages to the phones of an account: SIP MESSAGE requests posted
// to the server half, at most five in flight at once, the rest waiting in
// order, where a newer message with a replace key takes the place of an
// older waiting one of the same kind. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"

struct instant_message {
    int from = 0;
    int to = 0;
    int32_t registration = 0;  // the one registration to send to; 0: every binding of `to`
    int replace_key = 0;
    std::vector<str> destinations;  // the Call-IDs of the target registrations, each once
    str from_address, to_address;   // name-addresses
    str call_id;                    // of the MESSAGE itself
    str content_type, body;
    std::vector<std::pair<str, str>> headers;
    time_ns created = 0;
};

// Posted and not yet answered, oldest first; not yet posted, oldest first.
extern std::deque<instant_message> messages_in_flight;
extern std::deque<instant_message> messages_waiting;
constexpr int max_messages_in_flight = 5;

// Sends the body to one registration row of the receiver, or with 0 to
// all its valid REGISTER bindings; gives the number of registrations
// addressed. A receiver without any still takes a slot until it ages out.
int send_instant_message(int from, int to, int32_t registration, const str& body,
                         const str& content_type, const str& subject, int replace_key);
// The account a SIP address (name-address or URI) names; 0 when none.
int32_t find_message_account(const str& address);
// The sender of a MESSAGE that came over a trunk (its row id), found as the
// caller of a call from that trunk is (identify_trunk_caller): the
// receiver must be an account of the trunk's domain, and the sender is an
// account only where the trunk asserts it, never for the From alone; 0
// when the message may not be taken.
int32_t find_trunk_message_sender(const str& trunk, const str& from, const str& request_uri,
                                  const str& pai, int32_t receiver);
// The server half got a response to the MESSAGE with this Call-ID: the slot
// is free and the oldest waiting message goes out.
void on_message_receipt(const str& call_id);
