// Call classes whose service is not built yet. Until it is, the handler
// dispatch reaches these stand-ins, which refuse the call: the caller gets
// 503 "Service Unavailable" rather than a call that nobody serves.
// Caller holds ctrl_run_mutex.
#pragma once

// Registers the refusing methods under the type word of every class below
// that has registered nothing yet; a class that exists registers its own.
void connect_standin_handlers();
