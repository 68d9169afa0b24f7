// Process-wide keyword constants, built during static initialisation and
// never written afterwards.
#include "base/keywords.h"

#define KORVANE_DEFINE_KEYWORD(name, text) const str name(text);
KORVANE_KEYWORDS(KORVANE_DEFINE_KEYWORD)
#undef KORVANE_DEFINE_KEYWORD

namespace {
const unsigned char any4[4] = {0, 0, 0, 0};
const unsigned char any6[16] = {};
const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const unsigned char loopback4[4] = {127, 0, 0, 1};
// a.root-servers.net: routable everywhere and outside every private range.
const unsigned char reference4[4] = {198, 41, 0, 4};
}  // namespace

const str ipv4_any_address(any4, 4);
const str ipv6_any_address(any6, 16);
const str ipv6_loopback_address(loopback6, 16);
const str ipv4_loopback_address(loopback4, 4);
const str ipv4_reference_address(reference4, 4);
