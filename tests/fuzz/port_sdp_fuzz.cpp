// Feeds arbitrary bytes as a received description to a call port joined to
// the real codec registry, as an offer and as the answer to our offer, with
// crypto lines allowed, and builds the answer from what was taken.
#include <cstddef>
#include <cstdint>

#include "link/control_queue.h"
#include "media/codec_registry.h"
#include "process/wiring_server.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        init_codecs();
        wire_server_half();
        return true;
    }();
    (void)ready;
    sdp remote{str(data, int(size))};
    for (unsigned first_state : {0u, 3u}) {
        int n = allocate_call_port(str("fuzz@test"), str("fuzz"));
        if (n < 0) return 0;
        call_port& port = get_call_port(n);
        setup_call_port(port, str("fuzz@test"));
        set_codec_preference(port, str("PCMU PCMA G722 G729 GSM"), false, str());
        port.sdp_state = first_state;
        process_remote_sdp(port, remote, true);
        build_codec_list(port);
        build_local_media(port);
        choose_answer_codec(port);
        refresh_crypto_attribute(port);
        sdp_print(port.local_sdp, true);
        erase_call_port(n);
    }
    // The messages to the control half (send codec, end of the port).
    str message;
    while (take_control_message(message)) {
    }
    return 0;
}
