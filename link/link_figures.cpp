// Server-bound link figures: that side of the link is not built yet, so each
// is 0.
#include "link/link_figures.h"

int server_queue_length() {
    return 0;
}
int publishers_size() {
    return 0;
}
