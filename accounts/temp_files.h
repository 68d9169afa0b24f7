// Files that live only as long as their owner (a conference's temporary
// recording, for example), listed in the wipers table under a context name
// so they can be deleted together, and at the next start when the process
// stopped first. Files are removed only inside the recordings folder.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

void add_wiper_file(int domain_id, const str& context, const str& file_name);
void wipe_context_files(const str& context);
// At start-up: removes the files of every context but "record" and empties
// the list.
void wipe_all_files();
