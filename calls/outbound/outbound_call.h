// The start of an outbound leg of a call: permission, dial plan, the
// domain's trunk-call limit, rate and credit, a CO-line of the trunk and
// the trunk's headers, or a leg looped back into the exchange, or the
// registrations of a local extension; with the CO-line allocation and
// seizure time-out shared with incoming calls. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

struct uri;
struct sip_address;

// Result codes of start_outbound_call.
enum {
    outbound_started = 0,
    outbound_nothing_to_call = 1,
    outbound_no_rate = 2,
    outbound_no_credit = 3,
    outbound_unavailable = 4,  // no CO-line free, or the extension cannot take it
    outbound_handed_over = 5,  // a local account's handler has the call now
    outbound_refused = 6,
};

// One new outgoing leg of the call towards the destination on behalf of
// the account, trying dial-plan entries above start_after; cell marks a
// trunk leg as a cell-phone leg.
int start_outbound_call(int32_t& leg, int32_t call, int32_t primary, int account,
                        const str& destination, int start_after, bool cell);

// A CO-line of the trunk for a call, of any type but the excluded one:
// true with line 0 when the trunk has none, false (and the notice when the
// trunk asks for it) when all are busy.
bool allocate_coline(int trunk, const str& excluded_type, int32_t& coline, int account,
                     uri& request, sip_address& to);
// Releases the line's seizure when it is older than `seize_timeout`.
bool expire_coline(int32_t coline);
void expire_seized_colines();

// Whether the domain may have one more trunk call (`max_trunk_calls`).
bool check_domain_trunk_limit(int domain);
// 0 rated and the credit covers the first charge, 1 the trunk has no
// rates, 2 no rate for the number, 3 not enough credit.
int check_call_rate(int domain, int account, int trunk, bool outgoing, const str& number,
                    const str& destination, str& upfront, str& period, str& price, str& rate_name);

// "user@host" as a URI (scheme sip when it has none); anything else as the
// user part at the domain.
void uri_from_destination(uri& out, const str& destination, int domain);
