// Sizes of the media side and the RTP thread's load that the status report
// and the SNMP agent read. They give 0 while the call ports do not exist.
#pragma once

int call_port_map_size();
int confmixs_size();
int moh_rtps_size();
// The RTP thread's current load in percent.
int get_rtp_load();
