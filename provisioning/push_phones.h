// The phone makers' push procedures: the first request of each and the
// follow-ups its good answer brings.
#pragma once

#include "provisioning/device_push.h"

// The wallpaper upload's multipart boundary.
extern const char* const yealink_boundary;

// Appends the first step of the vendor's procedure (Yealink, "wexo",
// Grandstream, Polycom, "Cisco-SPA", "Linksys", "Cisco-ATA"); false and
// nothing for another vendor.
bool add_phone_push_steps(push_chain& chain);
// The Yealink wallpaper form for the image bytes.
str yealink_wallpaper_body(const str& image);
