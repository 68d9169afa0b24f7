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
