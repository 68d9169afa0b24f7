// The control half's wiring: the hooks through which accounts/, calls/,
// services/, web/, interfaces/ and the control side of link/ act on the
// control half above them, and those of the foundation folders that the
// control half answers.
#pragma once

// Fills every slot of the control half's tables but those its list leaves
// empty, and registers the call handlers. Once at start-up, before any
// thread runs.
void wire_control_half();
