// Where the tests find the checkout, the shared test data and the daemon.
#pragma once

const char* source_dir();
const char* testdata_dir();
const char* korvane_binary();
