// Trusted root authorities: the rules a root must meet, the name of the
// system maker's root, and the issuers the TLS server asks clients for.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct certificate;

// DER issuer names of the "client" entries, in table order, kept with the
// certificates table under ctrl_run_mutex. The TLS server's certificate
// request lists the subjects of the certificates registered with
// tls_set_client_authorities, which for a root are the same names.
extern std::vector<str> client_ca_names;
// The name under which provisioning looks up the system maker's root.
extern const char* const root_ca_name;

// Whether a root may be trusted at the time now: not expired and with an RSA
// key of 2048 bits or more.
bool is_usable_root(const certificate& c, int64_t now);
// Bits of a big-endian number without its leading zero bytes.
int modulus_bits(const str& modulus);
