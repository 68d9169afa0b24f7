// What the CSTA feature requests and queries share: the check of the
// request's device. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct csta_request_extra;

// The account of the request's device after the device and permission
// checks; 0 with the framed error answer left in answer. A request that
// changes a setting also needs an extension: other account types have none.
int csta_checked_device(const str& header, const str& device, const csta_request_extra& extra,
                        bool to_change, str& answer);

// The seconds of a ring count: six a ring; text that is no number counts 0,
// a count above 1000 counts 1000.
int csta_ring_count_seconds(const str& ring_count);
// The items of an extension's forwarding list: forwardImmediate alone when
// it is set, else forwardBusy and forwardNoAns as set, else one item with
// forwardStatus "false". Element names carry the prefix ("" or "csta:");
// ring_count turns cfn_timeout into the count written.
str csta_forwarding_items(int account, const char* prefix, int (*ring_count)(const str& seconds));
// Sets the extension's forwarding of the type ("forwardImmediate",
// "forwardBusy" or "forwardNoAns", compared letter for letter) on or off,
// each change written to the change log first with the address and login;
// false for any other type, with nothing changed.
bool csta_set_account_forwarding(int account, const str& type, bool on, const str& destination,
                                 const str& ring_count, const str& ipadr, const str& login_name);
