// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final
// value 0xFFFFFFFF): STUN fingerprints and NTLM signatures.
#include "sip/crc32.h"

namespace {

struct crc_table {
    uint32_t entries[256];
    crc_table() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[i] = c;
        }
    }
};

const crc_table table;

}  // namespace

uint32_t crc32(const str& bytes) {
    const unsigned char* d = (const unsigned char*)str_data(bytes);
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0, n = str_length(bytes); i < n; i++)
        c = table.entries[(c ^ d[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
