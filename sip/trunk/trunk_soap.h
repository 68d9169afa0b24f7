// The server half's handlers of the trunk messages: SetupTrunk, DeleteTrunk,
// ReregisterTrunk and RefreshTrunkRegistration. Each takes the raw content
// of its element and runs under srv_run_mutex.
#pragma once

#include "base/str.h"

void soap_setup_trunk(const str& content);
void soap_delete_trunk(const str& content);
void soap_reregister_trunk(const str& content);
void soap_refresh_trunk_registration(const str& content);
