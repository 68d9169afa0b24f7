// Joins the call ports of the server half to the codec side at start-up:
// codec names and preference, payload maps and the coder states they own.
#pragma once

void connect_call_ports();
