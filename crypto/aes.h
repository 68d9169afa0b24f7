// AES block cipher with 128-, 192- and 256-bit keys in CBC and CFB-128 modes,
// used by the TLS record layer and by the table store's encrypted cells.
#pragma once

#include <cstdint>

#include "base/str.h"

struct aes_context {
    aes_context();

    uint32_t mode;  // 0 CBC, 1 CFB with 128-bit feedback
    int block_words;
    int key_words;
    int rounds;
    uint32_t round_keys[120];
    str iv;  // chaining value, 16 bytes once a key is set
};

void aes_build_tables();
uint8_t gf256_mul(uint8_t a, uint8_t b);

void aes_setup(aes_context& c, int key_bits, uint32_t mode);
void aes_expand_key(aes_context& c, const uint8_t* key);
void aes_set_encrypt_key(aes_context& c, const str& key, const str& iv);
void aes_set_decrypt_key(aes_context& c, const str& key, const str& iv);

str aes_encrypt_block(const aes_context& c, const str& block);
str aes_decrypt_block(const aes_context& c, const str& block);

str aes_encrypt(aes_context& c, const str& data);
str aes_decrypt(aes_context& c, const str& data);

// CBC over count whole 16-byte blocks with the chaining value in iv (16
// bytes, advanced), the work of aes_encrypt and aes_decrypt in CBC mode:
// by the AES instructions when the processor has them
// (aes_has_instructions), by the tables otherwise. Both stay callable so
// that either can be checked against the other; the _instructions forms
// must only be called when aes_has_instructions() is true. Decryption
// takes a context set with aes_set_decrypt_key, whose schedule is the one
// the instructions' inverse rounds expect.
bool aes_has_instructions();
void aes_cbc_encrypt_portable(const aes_context& c, uint8_t* iv, const uint8_t* in, uint8_t* out,
                              int count);
void aes_cbc_encrypt_instructions(const aes_context& c, uint8_t* iv, const uint8_t* in,
                                  uint8_t* out, int count);
void aes_cbc_decrypt_portable(const aes_context& c, uint8_t* iv, const uint8_t* in, uint8_t* out,
                              int count);
void aes_cbc_decrypt_instructions(const aes_context& c, uint8_t* iv, const uint8_t* in,
                                  uint8_t* out, int count);
