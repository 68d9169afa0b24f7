// Trunk registration of the server half: discovery of a trunk's addresses,
// its REGISTER dialog towards the carrier with refresh and retry, the
// TrunkStatus reports, OPTIONS keep-alives and NAT discovery over STUN.
// Everything here needs srv_run_mutex.
#pragma once

#include "base/str.h"

struct sip_message;
struct srvtrunk;
struct adr_port;

// A final or provisional response to a request a trunk sent (its REGISTER,
// DISCOVER or keep-alive), the transaction layer's own 408 and 503
// included: true when it was the trunk's and is handled. Caller holds
// srv_run_mutex.
bool handle_trunk_response(sip_message& response);

// A disabled trunk logs and sends nothing; otherwise the trunk gets its
// Call-ID, From tag, line ID, index entries and CSeq entry when it has none
// yet, its timer stops and its discovery starts.
void start_trunk_registration(srvtrunk& trunk);
// Resolves the trunk's registrar, outbound proxy and address into its
// trusted addresses; then, for a trunk with an account, NAT discovery when
// it is behind NAT, and the REGISTER.
void send_trunk_discover(srvtrunk& trunk);
// Registers again every enabled trunk whose registration has run out.
void refresh_trunk_registration();
// Sends the trunk's REGISTER now.
void send_trunk_register(srvtrunk& trunk);
// Sends the trunk's out-of-dialog OPTIONS to its registrar; any answer
// counts as alive.
void send_trunk_keepalive(srvtrunk& trunk);
// Starts, restarts or stops the trunk's OPTIONS keep-alive by its interval.
void schedule_trunk_keepalive(srvtrunk& trunk);

// A STUN Binding Response that arrived on a SIP UDP socket: true when it
// answered a trunk's NAT discovery.
bool trunk_stun_response(const str& datagram, const adr_port& source);

// The REGISTER the trunk sends next, before the transport fills Via and
// the address placeholders.
sip_message build_trunk_register(srvtrunk& trunk);
// Seconds until the refresh of a registration granted for granted seconds:
// granted x fraction / 256, but not less than minimum.
int trunk_refresh_delay(int granted, int fraction, int minimum);
// The interval a 2xx to the trunk's REGISTER grants: the expires parameter
// of the Contact with the trunk's line ID (else of the first Contact), else
// the Expires header; -1 when it names none.
int trunk_granted_interval(sip_message& response, const str& line_id);
// The Minor text of TrunkStatus: the failure text outside 200 to 299, "No
// refresh interval" for a delay below 0, else the delay and " s".
str trunk_status_minor(int status, int refresh_delay);
// Seconds between a failure and the next REGISTER.
enum { trunk_retry_seconds = 60 };
