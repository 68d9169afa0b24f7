// The audio job thread. No media-file requests exist yet, so the thread
// waits for a signal that nothing sends.
#include "media/audio_thread.h"

#include "base/mutex.h"

std::atomic<bool> keep_closed_media_files{false};

void audio_func() {
    wakeup_event event;
    wakeup_event_init(event);
    for (;;)
        wakeup_event_wait(event);
}
