// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final
// value 0xFFFFFFFF): STUN fingerprints and NTLM signatures.
#pragma once

#include <cstdint>

#include "base/str.h"

uint32_t crc32(const str& bytes);
