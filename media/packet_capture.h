// Packet capture of a call port: its SIP messages and media packets kept in
// time order and written in batches to a classic pcap file as UDP datagrams
// inside made-up Ethernet and IPv4 or IPv6 headers.
#pragma once

#include "base/str.h"
#include "base/time_values.h"
#include "net/ip_address.h"
#include "sip/callport/port_records.h"

struct call_port;

// One write of a capture: the bytes to append to the file; first: create or
// truncate the file before (its header is in data); final: the capture
// ends with it.
struct capture_batch {
    str file;
    str data;
    bool first = false;
    bool final = false;
};

// Nothing when the file is the current one; else stops the current capture
// and starts one into the file with its header.
void capture_set_file(packet_capture& capture, const str& file);
// Buffers one packet stamped with the time (monotonic) it was sent or
// received; writes a batch once more than 20000 data bytes wait.
void capture_packet(packet_capture& capture, const str& data, const adr_port& source,
                    const adr_port& destination, time_ns time);
void capture_packet_now(packet_capture& capture, const str& data, const adr_port& source,
                        const adr_port& destination);
// Writes what is buffered as the file's last write and ends the capture.
void capture_stop(packet_capture& capture);
// capture_stop, then forgets what stays buffered (the SIP messages of a port
// without capture).
void capture_reset(packet_capture& capture);
// Writes the buffered packets to the file (final: the last write of it).
void capture_write(packet_capture& capture, bool final);

// The next write as a batch, the buffer emptied: false when there is nothing
// to write (no file, or nothing buffered and nothing to finish).
bool capture_take_batch(packet_capture& capture, bool final, capture_batch& out);
// The record of one packet (pcap record header, Ethernet, IP and UDP
// headers, data) appended to out.
void append_capture_record(str& out, uint64_t stamp_us, const str& data, const adr_port& source,
                           const adr_port& destination);
// The pcap file header (24 bytes).
str capture_file_header();

// The capture of a call port: started into the file, a SIP message of its
// dialog kept (whether or not a capture is active), stopped, and reset.
void start_port_capture(call_port& port, const str& file);
void capture_port_packet(call_port& port, const str& text, const adr_port& source,
                         const adr_port& destination);
void stop_port_capture(call_port& port);
void reset_port_capture(call_port& port);
