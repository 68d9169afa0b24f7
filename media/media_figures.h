// Sizes of the media side that the status report reads. They give 0 while
// the call ports do not exist.
#pragma once

int call_port_map_size();
int confmixs_size();
int moh_rtps_size();
