// The few calls into the operating system that stop or restart the whole
// process or host; tests replace them so that nothing is ever rebooted.
#pragma once

struct platform_calls {
    void (*sync_disks)();
    bool (*reboot_host)();  // returns only when the reboot was refused
    void (*sleep_seconds)(int seconds);
    void (*exit_process)(int status);  // does not return
};

// The real calls; a test assigns its own before it runs a stop or restart.
extern platform_calls platform;
