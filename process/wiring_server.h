// The server half's wiring: the hooks through which sip/, media/ and the
// server side of link/ act on the server half above them, and the
// messages the server half takes from the control half.
#pragma once

// Fills every slot of the server half's tables but those its list leaves
// empty, and registers the handlers of the server-bound messages. Once at
// start-up, before any thread runs.
void wire_server_half();
