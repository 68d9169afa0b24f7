// The TFTP server (RFC 1350): fixed files of the folder "tftp/" and
// provisioning files rendered for the requesting device, sent in 512-byte
// blocks on a port per transfer, and uploads into "tftp/" when the setting
// tftp_write allows them. Control half, caller holds ctrl_run_mutex.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

#include "base/str.h"
#include "net/ip_address.h"

class UDP;

// At most this many transfers per source address and in all.
const int tftp_max_transfers_per_source = 8;
const int tftp_max_transfers = 256;

// A datagram on a listening socket.
void tftp_on_request(UDP& listener, const str& datagram, const adr_port& source);
// The transfer sockets for the control main loop's poll, and the ready ones.
void tftp_transfers_prepare(std::vector<pollfd>& entries);
void tftp_transfers_handle(const pollfd* entries, size_t count);
int tftp_transfer_count();
// Ends every transfer (stop, tests).
void tftp_close_all();

// The bytes before the first zero byte; empty without one.
str text_before_nul(const str& text);
