// Feeds arbitrary bytes to the SDP reader, reads what the call ports read
// and prints the description both ways.
#include <cstddef>
#include <cstdint>

#include "sip/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sdp s{str(data, int(size))};
    sdp_get_audio_direction(s);
    sdp_has_no_formats(s);
    sdp_get_session_attribute(s, "ice-ufrag");
    for (sdp_media& m : s.media) {
        sdp_media_get_rtpmap(m, 0);
        sdp_media_get_rtpmap(m, 101);
        sdp_media_get_attributes(m, "crypto");
        sdp_media_get_ptime(m);
    }
    sdp_print(s, true);
    sdp_print(s, false);
    return 0;
}
