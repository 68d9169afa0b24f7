// The certificates table and the store: loading the table into the store at
// start-up, seeding it with the built-in trusted authorities on a first
// start, and making the system's own certificate when it has none.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct certificate;

// DER issuer names of the "client" entries, in table order; the TLS server
// lists them in its certificate request.
extern std::vector<str> client_ca_names;
// The name under which provisioning looks up the system maker's root.
extern const char* const root_ca_name;

// Loads every certificates-table row into the store, seeding an empty table
// first; then makes the own certificate and key when there is no "default"
// row. Called once at start-up right after the store's init, on the main
// thread before the threads start.
void seed_certificates();
// Adds a built-in certificate as a "server" row unless a row of its name
// exists or it may not serve as a trusted root (see is_usable_root).
void add_builtin_authority(const str& pem);
// Makes sure a certificate is in the table and the store as a "server"
// entry. Caller holds ctrl_run_mutex.
void ensure_builtin_certificate(const str& lookup_name, const str& pem);
// Whether a root may be trusted at the time now: not expired and with an RSA
// key of 2048 bits or more.
bool is_usable_root(const certificate& c, int64_t now);
// Bits of a big-endian number without its leading zero bytes.
int modulus_bits(const str& modulus);
