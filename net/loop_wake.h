// Waking the control main loop: work queued for its sockets from another
// thread (the control timer thread, which runs most events) reaches the
// loop's next poll at once instead of after its wait runs out.
#pragma once

// Any thread; cheap, and a wake already pending absorbs more.
void wake_control_loop();
// The descriptor the loop polls for reading, and the drain it calls then.
int control_loop_wake_descriptor();
void take_control_loop_wake();
