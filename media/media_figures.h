// Sizes of the media side that the status report reads; 0 while the mixers
// and music sources do not exist.
#pragma once

int confmixs_size();
int moh_rtps_size();
