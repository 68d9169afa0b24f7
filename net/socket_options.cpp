// Small socket helpers shared by the UDP and TCP code.
#include "net/socket_options.h"

#include <fcntl.h>

bool set_nonblocking(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}
