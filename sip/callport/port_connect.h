// Fills the entries of the call ports' neighbour table whose owners are the
// call ports' own modules and the link's dialog message builders.
#pragma once

// Run once at start-up, where the transport connects its handlers.
void connect_port_neighbours();
