// Writing row files and index files without waiting for the disk. A file is
// replaced whole: its new content goes to a private file beside it, which
// then takes the file's name (the old file moves to the private name). When
// replace_row_file returns, every reader of the path gets the new content,
// also after the process is killed (the bytes are in the kernel). A
// background thread syncs the written files and their folders in batches,
// half a second after the first write of a batch, so that a power cut loses
// at most the last second of writes; only then does it count them durable
// and remove the old files. The control thread never waits for that
// thread, which exists only while there are writes to sync.
#pragma once

#include <cstdint>

#include "base/str.h"

// Replaces folder/name by the bytes, creating the folder when missing.
// False, with a log line, when the old file stays as it was.
bool replace_row_file(const str& folder, const str& name, const char* data, int length);
// Removes folder/name; true when it is gone (also when it was missing).
bool remove_row_file(const str& folder, const str& name);

// Writes and removals counted from 1 as they return; the number of those
// known to be durable.
uint64_t row_files_written();
uint64_t row_files_durable();
// Waits until the writes up to the given number are durable or the time is
// up; false on time-out.
bool wait_row_files_durable(uint64_t written, int timeout_ms);
