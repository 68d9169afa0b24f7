// The name and version the system gives itself: on its command line, in
// the SIP Server and User-Agent headers and in the HTTP Server header.
#pragma once

#ifndef KORVANE_VERSION
#define KORVANE_VERSION ""
#endif

// "Korvane/<version>", the version being what "--version" prints.
#define KORVANE_AGENT "Korvane/" KORVANE_VERSION
