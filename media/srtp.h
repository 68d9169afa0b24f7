// SRTP and SRTCP of a call port (RFC 3711): AES counter mode with 128-bit
// keys, HMAC-SHA1 tags, the rollover counter of the RTP index and the replay
// windows of the receiving side. The packet operations work in the callers'
// buffers and allocate nothing; all run under srv_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "sip/callport/port_records.h"

// Keystream XOR over a packet's bytes: the instruction path by default; the
// benchmarks and tests pass aes_ctr_crypt_bytes_portable to run the tables.
typedef void (*srtp_keystream_function)(aes_ctr_context& c, uint8_t* data, int length);

// The SRTCP tag: the SRTP tag length when that is 10 or more, else 10.
int srtcp_tag_length(const srtp_context& c);
// Stores the SSRC (4 bytes), sets the rollover counter to 0, forgets the
// replay windows and derives the session keys of RTP and RTCP from the
// 16-byte master key and 14-byte master salt.
void srtp_set_keys(srtp_context& c, const str& master_key, const str& master_salt, const str& ssrc);

// Sending RTP. The packet index is the 32-bit send counter; the header
// carries its low 16 bits. out receives the encrypted payload (out may be
// payload) and the context's rollover counter becomes index >> 16.
void srtp_protect_rtp(uint8_t* out, srtp_context& c, const uint8_t* payload, int length,
                      uint32_t index, srtp_keystream_function crypt = aes_ctr_crypt_bytes);
// The tag of the packet (header and encrypted payload) into out; returns
// its length (the context's tag length).
int srtp_rtp_tag(uint8_t* out, srtp_context& c, const uint8_t* packet, int length);

// Receiving RTP. Whether the tag (the context's tag length in bytes) matches
// the packet without it (and without the MKI that the peer announced, the
// MKI-length bytes before the tag, which are not payload either) under the stored rollover counter
// plus step (the step 255 stands for the counter 0). On a match that counter is stored and the
// packet's index enters its sender's replay window. A packet whose index that window already saw,
// or that lies 64 or more below its highest, never matches; nor does any packet while the tag
// length is below 4 (a suite without authentication).
bool srtp_check_rtp_tag(srtp_context& c, const uint8_t* tag, const uint8_t* packet, int length,
                        int step);
// The stored rollover counter and the sequence number into the counter
// block.
void srtp_set_rtp_index(srtp_context& c, uint16_t sequence);
// Decrypts the payload into out (out may be payload) with the stored
// rollover counter, the sequence number and the packet's SSRC.
void srtp_unprotect_rtp(uint8_t* out, srtp_context& c, const uint8_t* payload, int length,
                        uint16_t sequence, uint32_t ssrc,
                        srtp_keystream_function crypt = aes_ctr_crypt_bytes);

// Sending RTCP: out receives the compound packet of length bytes with
// everything after its first 8 bytes encrypted under the context's SSRC and
// the index, followed by the index with the E flag (4 bytes); returns the
// new length. out may be data; it has room for 4 more bytes.
int srtp_protect_rtcp(uint8_t* out, srtp_context& c, const uint8_t* data, int length,
                      uint32_t index);
// Appends the SRTCP tag to the packet of length bytes (room for 10 more);
// returns the new length.
int srtp_append_rtcp_tag(srtp_context& c, uint8_t* packet, int length);

// Receiving SRTCP: whether the packet's tag (after the MKI the peer
// announced) matches; on a match the index enters its sender's replay
// window. A repeated or too old index never matches, nor does a packet too
// short for header, index, MKI and tag.
bool srtp_check_rtcp_tag(srtp_context& c, const uint8_t* packet, int length);
// Decrypts everything after the first 8 bytes of the packet of length bytes
// (the part before the index) into out with the packet's SSRC and the index;
// out may be data.
void srtp_unprotect_rtcp(uint8_t* out, srtp_context& c, const uint8_t* data, int length,
                         uint32_t index, uint32_t ssrc);
