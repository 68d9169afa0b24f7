// The real stop, restart and sleep calls of the process.
#include "process/platform.h"

#include <sys/reboot.h>
#include <unistd.h>

namespace {

void real_sync_disks() {
    sync();
}

bool real_reboot_host() {
    return reboot(RB_AUTOBOOT) == 0;
}

void real_sleep_seconds(int seconds) {
    while (seconds > 0)
        seconds = int(sleep(unsigned(seconds)));
}

void real_exit_process(int status) {
    _exit(status);
}

}  // namespace

platform_calls platform = {real_sync_disks, real_reboot_host, real_sleep_seconds,
                           real_exit_process};
