// The certificates table and the certificate store: loading the table into
// the store at start-up, seeding it with the built-in trusted authorities on
// a first start, and making the system's own certificate when it has none.
#pragma once

#include "base/str.h"

// Loads every certificates-table row into the store, seeding an empty table
// first; then makes the own certificate and key when there is no "default"
// row, and the P-256 certificate and key of browser calls when there is no
// usable "browser" row. A "browser" row goes to the TLS engine under
// browser_credentials_name instead of the store. Registers the "client" rows with the TLS engine as the authorities of
// client certificates (tls_set_client_authorities). From then on every row
// written or deleted with notification is imported into, or taken out of,
// the store, and the client authorities are registered anew; a written
// "browser" row is registered with the engine again. Called once at
// start-up right after the store's init, on the main thread before the
// threads start.
void seed_certificates();
// Adds a built-in certificate as a "server" row unless a row of its name
// exists or it may not serve as a trusted root (see is_usable_root).
void add_builtin_authority(const str& pem);
// Makes sure a certificate is in the table and the store as a "server"
// entry. Caller holds ctrl_run_mutex.
void ensure_builtin_certificate(const str& lookup_name, const str& pem);
