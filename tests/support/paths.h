// Where the tests find the checkout, the build, the shared test data and the
// daemon.
#pragma once

const char* source_dir();
// The build folder, which holds what the build made: web_zones/timezones.xml
// among them.
const char* build_dir();
const char* testdata_dir();
const char* korvane_binary();
