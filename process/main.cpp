// The korvane daemon's entry point.
#include "process/startup.h"

int main(int argc, char** argv) {
    return korvane_main(argc, argv);
}
