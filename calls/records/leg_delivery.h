// Delivery of a leg's record to the addresses of its domain (`cdr_adr`)
// and of the system (`soap_cdr_adr`): SOAP and JSON posts, mail, CSV file
// lines and TCP lines, chosen by the address's scheme. Caller holds
// ctrl_run_mutex; everything is queued, nothing waits for a receiver.
#pragma once

#include <vector>

#include "base/str.h"

struct leg_record;

struct cdr_address {
    str scheme;  // lower case
    str rest;    // after the run of ":" and the leading "/"
    str whole;
    bool from_domain = false;
};

// Splits one address: the scheme before the first ":", the rest after the
// run of ":" with every leading "/" removed.
cdr_address split_cdr_address(const str& word);
// The domain's addresses, then the system's, in order.
std::vector<cdr_address> cdr_addresses(int domain_id);
// 32 lower-case hex digits that name this installation in the records.
const str& installation_id();
// "H:MM:SS" of the seconds.
str hours_minutes_seconds(int64_t seconds);

// The three document forms of a leg record.
str format_leg_soap(const leg_record& r);
str format_leg_json(const leg_record& r);
// The text of the mailed record, and whether it starts with the alert.
str format_leg_mail_text(const leg_record& r);

// Hands the record to every address whose scheme takes this leg.
void deliver_leg_cdr(const leg_record& r);
