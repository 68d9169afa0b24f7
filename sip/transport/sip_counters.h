// The process-wide SIP packet counters and the watch-list test of the SIP
// trace. The counters have one writer at a time (srv_run_mutex held) and are
// read by other threads without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/str.h"

// Messages accepted for handling: past the source and user-agent filters.
extern std::atomic<uint64_t> sip_packets_received;
// Datagrams and stream messages put on the wire; WebRTC hand-overs excluded.
extern std::atomic<uint64_t> sip_packets_sent;

// Received requests handed to request dispatch (repetitions absorbed by
// their server transaction are not).
extern std::atomic<uint64_t> sip_requests_dispatched;

// Caller holds srv_run_mutex, so a plain load and store cannot lose a count.
inline void count_sip_packet(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Whether the peer ("transport:address:port") has the host of an entry of
// the setting log_sip_watchlist (entries may carry a port). Caller holds
// srv_run_mutex.
bool log_sip_watchlist(const str& peer);

// Whether the SIP trace (PACKETS) takes a message to or from the peer, sent
// or received alike: by the setting of its method (its CSeq method for a
// response: log_sip_register, log_sip_subnot, else log_sip_other), or the
// watch list. Caller holds srv_run_mutex.
bool sip_trace_wanted(const str& method, const str& peer);
// Whether sip_trace_wanted may hold for the method from some peer, so the
// paths of every packet write the peer's text only then. Caller holds
// srv_run_mutex.
bool sip_trace_possible(const str& method);
