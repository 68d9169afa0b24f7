// The record file writer: CSV lines are appended by a thread of their own,
// a batch at a time with one fdatasync per file, so the control half never
// waits for the disk. Safe to call from any thread.
#pragma once

#include <cstdint>

#include "base/str.h"

// Queues the line for the file at path, a relative name whose folders are
// created on the way. The header goes in front when the file is new or
// empty. No component of the path may be a link: such a path, or one that
// names a folder, is refused and logged.
void queue_record_append(int domain, const str& path, const str& header, const str& line);
// Returns once everything queued before the call is on disk.
void wait_for_record_writer();
// Lines waiting and lines dropped because the queue was full.
int64_t record_writer_backlog();
int64_t record_writer_dropped();
