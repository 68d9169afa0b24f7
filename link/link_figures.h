// Lengths of the server-bound queue and of the requests waiting for
// credentials, read by the status report. 0 while the server-bound side of
// the link is not built.
#pragma once

int server_queue_length();
int publishers_size();
