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

// One TFTP packet (RFC 1350) as read from a datagram.
struct tftp_packet {
    int opcode = 0;  // 1 RRQ, 2 WRQ, 3 DATA, 4 ACK, 5 ERROR
    str name;        // RRQ, WRQ: no zero byte inside
    str mode;        // RRQ, WRQ: no zero byte inside; options after it are not read
    int number = 0;  // DATA, ACK: the block; ERROR: the code
    str data;        // DATA: the payload; ERROR: the message, up to its zero byte
};
// False for fewer than 4 bytes, a first byte other than 0, an opcode
// outside 1 to 5, and a request whose name or mode lacks its zero byte.
bool tftp_read_packet(const str& datagram, tftp_packet& out);
str tftp_write_packet(const tftp_packet& packet);
