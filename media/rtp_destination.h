// Where a call port sends its RTP: the far end's SDP address, or with
// symmetric RTP the source its RTP comes from, over the IPv4 or the IPv6
// socket pair; and the destinations of the video streams relayed unchanged.
// Everything here needs srv_run_mutex.
#pragma once

#include "base/time_values.h"
#include "net/ip_address.h"

struct call_port;
struct extra_media_entry;

// How long after an offer/answer or ICE event (and after the call was
// connected) the far end's RTP source may still move the destination.
enum { rtp_learning_window_ms = 3000 };

// Opens the window in which the far end's RTP source may be learned; offer
// and answer processing and a confirmed ICE check call it.
void open_rtp_learning_window(call_port& port);
// Whether a packet from the source may become the port's RTP source: only
// inside the window and only from the address family the far end signalled.
// The RTP input asks this before it takes a new source.
bool may_learn_rtp_source(const call_port& port, const adr_port& source, time_ns now);

// Chooses the destination (the learned source with symmetric RTP, else the
// SDP address; never an unusable one) and switches sockets to its family;
// true when a usable destination exists.
bool update_rtp_destination(call_port& port);
// Our address towards the destination with the local RTP and RTCP ports.
void set_local_media_addresses(call_port& port, const adr_port& destination);

// Called for every video packet of a relayed stream: a new sender takes the
// stream over only after more than 100 ms of silence from the current one.
void track_video_source(extra_media_entry& stream, const adr_port& source);
// Sets the stream's destination; unforced, only when it has none yet.
void set_video_destination(extra_media_entry& stream, const adr_port& address, bool force);
