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
