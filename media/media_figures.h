// Sizes of the media side that the status report reads: the conference
// mixes (needs srv_run_mutex) and the music sources.
#pragma once

int confmixs_size();
int moh_rtps_size();
