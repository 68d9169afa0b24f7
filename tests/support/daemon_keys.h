// The keys a daemon makes at its first start (its own RSA certificate and
// the P-256 one of browser calls), made once per build for the daemons of
// the peer tests: under the sanitizers a start that makes them takes two
// seconds of processor time, and most of those tests start daemons of their
// own. The tests of the first start itself give their daemon none.
#pragma once

#include <string>

// Copies the key rows into the certificates table of the working directory
// and returns the pbx.xml element that enciphers them (the `random`
// setting); "" when there are none to give, and the daemon makes its own.
std::string seed_daemon_keys(const std::string& dir);
