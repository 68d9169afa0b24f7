// Phone MACs registered with and removed from the phone makers' redirection
// services. Until the XML-RPC requests exist, the changes are kept, newest
// last.
#pragma once

#include <deque>

#include "base/str.h"

void update_redirect_macs(int domain_id, const str& macs, bool add);
void deregister_account_macs(int account_id);

extern std::deque<str> redirect_changes;
