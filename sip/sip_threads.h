// The server half's three thread loops (SIP sockets, RTP media, SIP timers)
// and the figures the control half reads from them.
#pragma once

// Opens the DNS client's sockets of the allowed families on the SIP thread.
void open_dns_client_sockets();
// Builds the 512 call ports of the server half.
void init_call_ports();
// Never return.
[[noreturn]] void run_dravel_sip();
[[noreturn]] void run_dravel_rtp();
[[noreturn]] void run_dravel_sip_timer();
// The RTP thread's busy share in percent since the previous call; 0 when
// nothing was accumulated.
int take_rtp_load_sample();
// Called after every wait of the thread loops; does nothing.
void noop_hook();
