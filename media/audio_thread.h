// The audio job thread: opens, closes, appends to, deletes and renames media
// files on request, so that no other thread waits for the disk.
#pragma once

#include <atomic>

// Set by "--flash": closed media files stay in the thread's cache.
extern std::atomic<bool> keep_closed_media_files;

// The thread's body; never returns.
[[noreturn]] void audio_func();
