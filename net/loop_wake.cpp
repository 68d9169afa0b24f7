// The control main loop's wake-up: one eventfd for the whole process.
#include "net/loop_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {

int wake_descriptor() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

}  // namespace

void wake_control_loop() {
    uint64_t one = 1;
    if (wake_descriptor() >= 0 && write(wake_descriptor(), &one, sizeof one) < 0) {
        // A counter at its limit already holds a wake.
    }
}

int control_loop_wake_descriptor() {
    return wake_descriptor();
}

void take_control_loop_wake() {
    uint64_t count;
    if (wake_descriptor() >= 0 && read(wake_descriptor(), &count, sizeof count) < 0) {
        // Nothing pending: another pass took it.
    }
}
