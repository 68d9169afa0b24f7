// Feeds arbitrary bytes to the SDP reader, reads what the call ports read
// and prints the description both ways. A well-formed description prints
// to a text that reads back to the same description.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
        sdp_media_connection_address(s, m);
    }
    for (bool secure : {true, false}) {
        str printed = sdp_print(s, secure);
        sdp again{printed};
        if (sdp_well_formed(s) && !str_equals(sdp_print(again, secure), printed)) {
            fprintf(stderr, "SDP does not read back:\n%.*s\n", str_length(printed),
                    str_data(printed));
            abort();
        }
    }
    return 0;
}
