// Small socket helpers shared by the UDP and TCP code.
#pragma once

bool set_nonblocking(int descriptor);
// select() polls descriptors below 1024 only.
inline bool is_usable_descriptor(int descriptor) {
    return descriptor >= 0 && descriptor < 1024;
}
