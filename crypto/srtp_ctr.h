// AES-128 counter mode of SRTP and SRTCP with the session-key derivation of
// RFC 3711; the processor's AES instructions where it has them, else its own
// AES-128 encryption code and tables.
#pragma once

#include <cstdint>

#include "base/str.h"

struct aes_ctr_context {
    aes_ctr_context();

    // Bytes 0-13: the salt with the SSRC and packet index XORed in by the
    // SRTP layer; bytes 14-15: block counter, big-endian.
    uint8_t counter_block[16];
    uint8_t keystream_block[16];
    int keystream_left;
    uint8_t round_keys[176];
    str cipher_salt;
    str cipher_key;
    str session_key;       // 16 bytes
    str session_auth_key;  // 20 bytes
    str session_salt;      // 16 bytes; the first 14 enter the counter block
};

void aes_init_tables();
void aes_ctr_set_key(aes_ctr_context& c, const str& key, const str& salt);
void srtp_derive_session_keys(aes_ctr_context& c, const str& master_salt);
void srtcp_derive_session_keys(aes_ctr_context& c, const str& master_salt);

// data XOR keystream; the same call encrypts and decrypts. Every call starts
// on a fresh keystream block at the current counter.
str aes_ctr_crypt(aes_ctr_context& c, const str& data);
// The same in place over a packet's bytes, for the media path; allocates
// nothing.
void aes_ctr_crypt_bytes(aes_ctr_context& c, uint8_t* data, int length);
// The table code alone, whatever the processor has: the fallback, and the
// reference the instruction path is compared with.
void aes_ctr_crypt_bytes_portable(aes_ctr_context& c, uint8_t* data, int length);
// Whether aes_ctr_crypt_bytes runs on the processor's AES instructions.
bool aes_ctr_has_instructions();
