// The neighbour table of call control; every entry starts unset.
#include "calls/call_neighbours.h"

call_neighbour_table call_neighbours = {};
