// The server half's three thread loops (SIP sockets and the internal
// messages of the control half, RTP media, SIP timers) and the figures the
// control half reads from them.
#pragma once

// The DNS client opens sockets per request; nothing is opened in advance.
void open_dns_client_sockets();
// Prepares the server half at start-up, before any thread runs: builds the
// 512 call ports.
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

// One pass of the SIP thread: polls the SIP sockets, connections, listeners,
// the DNS client's sockets and the server-bound queue of internal messages
// for at most wait_ms with srv_run_mutex released, then serves what is
// ready, draining the queue first. Caller holds srv_run_mutex.
void sip_loop_turn(int wait_ms);
// Ends the SIP thread's wait at once: its set of sockets changed, or a
// connection has output waiting.
void wake_sip_loop();
