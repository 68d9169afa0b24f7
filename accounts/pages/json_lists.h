// JSON arrays that page scripts read: an extension's voicemail messages, the
// recordings an account may hear, the trunks of a domain and its phone
// registrations. Each appends "[", its entries and "]" to the output.
#pragma once

#include "base/str.h"

void messages_json(int account_id, str& out);
void recordings_json(int account_id, int count, str& out);
void trunks_json(int domain_id, str& out);
void registrations_json(int domain_id, str& out);
