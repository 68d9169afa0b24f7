// Where a call port sends its RTP: the far end's SDP address, or with
// symmetric RTP the source its RTP comes from, over the IPv4 or the IPv6
// socket pair; and the destinations of the video streams relayed unchanged.
// Everything here needs srv_run_mutex.
#pragma once

#include "base/time_values.h"
#include "net/ip_address.h"

struct call_port;
struct extra_media_entry;

// Chooses the destination (the address an ICE check confirmed; else the
// learned source with symmetric RTP, while may_learn_rtp_source allows it,
// else the SDP address, which a browser leg never takes; never an unusable
// one) and switches sockets to its family;
// true when a usable destination exists.
bool update_rtp_destination(call_port& port);
// Our address towards the destination with the local RTP and RTCP ports.
void set_local_media_addresses(call_port& port, const adr_port& destination);

// Called for every video packet of a relayed stream: a new sender takes the
// stream over only after more than 100 ms of silence from the current one.
void track_video_source(extra_media_entry& stream, const adr_port& source);
// Sets the stream's destination; unforced, only when it has none yet.
void set_video_destination(extra_media_entry& stream, const adr_port& address, bool force);
