// Paths are compiled into this one file only, so the other test objects do
// not depend on where the checkout lies.
#include "support/paths.h"

const char* source_dir() {
    return KORVANE_SOURCE_DIR;
}
const char* build_dir() {
    return KORVANE_BUILD_DIR;
}
const char* testdata_dir() {
    return KORVANE_SOURCE_DIR "/../shared/testdata";
}
const char* korvane_binary() {
    return KORVANE_BINARY;
}
