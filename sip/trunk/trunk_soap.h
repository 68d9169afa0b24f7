// The server half's handlers of the trunk messages: SetupTrunk, DeleteTrunk,
// ReregisterTrunk and RefreshTrunkRegistration. Each reads its element from
// the record and runs under srv_run_mutex.
#pragma once

#include "base/str.h"

struct link_message;

void soap_setup_trunk(const link_message& message);
void soap_delete_trunk(const link_message& message);
void soap_reregister_trunk(const link_message& message);
void soap_refresh_trunk_registration(const link_message& message);
