// Address black and white lists, exact per service kind or by prefix on
// every service, and the blocking of sources with failed authentications.
#pragma once

#include "base/str.h"
#include "base/time_values.h"
#include "net/ip_address.h"

struct mutex;

// Guards every list, failure record and the failure history.
extern mutex bw_mutex;

// List kinds: 1 SIP over UDP, 2 SIP over TCP and TLS, 3 every other service,
// 4 provisioning alone (HTTP provisioning and TFTP): its own entries come
// first, then those of kind 3, which covers it as well.
const int bw_kind_provisioning = 4;
int bw_lookup(const adr_port& source, int kind);  // +1 white, -1 black, 0 not listed
bool bw_valid_source(const adr_port& source, int kind);
// Kinds 1 to 4 set an exact entry (port 0 covers every port of the address);
// any other kind sets a prefix entry of a supported length. False when
// nothing was set: an unsupported length, or the provisioning list full.
bool bw_add_source(const adr_port& source, int prefix_length, bool white, int kind);
// Removes the exact entries of every kind and the prefix entry.
void bw_sub_source(const adr_port& source, int prefix_length);
// Removes the exact entry of one kind (1 to 4) only.
void bw_sub_kind(const adr_port& source, int kind);
// At most this many provisioning entries.
const int bw_max_provisioning_entries = 4096;

// weight in sixteenths of a failed attempt; 0 reports a success.
void authentication_result(time_ns now, const adr_port& source, int weight, int kind,
                           const str& reason);
int bw_failure_count();
int bw_history_count();

// The settings blacklist_attempts and blacklist_period (milliseconds).
void bw_set_thresholds(int attempts, int period_ms);
// The setting pw_trusted: addresses (blank-separated, as ip_in_list reads
// them) whose failures are never counted, so they are never blocked.
void bw_set_trusted(const str& list);
bool bw_is_trusted(const ip_adr& address);

// Filled by the server half's wiring with the link: posts BlackListAdr to
// the control half (blocked true) or reports a cleared source (blocked
// false).
typedef void (*bw_report_fn)(const str& address, bool blocked, const str& kind, const str& reason);
extern bw_report_fn bw_report;
