// Tests that hand lines to the record file writer run with the locks of a
// daemon whose threads run: the writer is a second thread sharing the
// memory pool. When the test ends the writer is idle again.
#pragma once

#include "base/mutex.h"
#include "calls/records/record_writer.h"

struct record_writer_running {
    record_writer_running() { single_threaded = false; }
    ~record_writer_running() {
        wait_for_record_writer();
        single_threaded = true;
    }
};
