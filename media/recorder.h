// Recording: a call port's audio, 10 ms at a time, encoded as mu-law, GSM
// 06.10 (WAV49) or 16-bit PCM and handed to the audio thread in append
// requests, which write the WAV file and report it when it is finished.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "media/gsm_codec.h"


class call_recorder {
  public:
    call_recorder() = default;
    ~call_recorder();
    call_recorder(const call_recorder&) = delete;
    call_recorder& operator=(const call_recorder&) = delete;

    // Starts a recording, finishing the current one first. duration is in
    // seconds (0 or less: no limit); with append an existing, non-empty
    // file gets the audio behind its own, and a missing or empty one is
    // started with a header.
    void open(const str& file_name, unsigned file_format, int duration, bool append);
    // 16-bit linear samples at 8000 Hz, normally 160 bytes.
    void write(const str& samples);
    // The final append, then the rename to new_name when one is set.
    void close();
    void set_new_name(const str& file_name) { new_name = file_name; }
    bool is_recording() const { return !str_is_empty(name); }

    str name;
    str new_name;
    str buffer;
    unsigned format = 0;
    bool first_part = true;
    unsigned total = 0;
    int frame_limit = 0;
    int frames_recorded = 0;
    // GSM: the samples of the 40-ms block not yet encoded.
    int16_t gsm_pending[2 * gsm_frame_samples] = {};
    int gsm_pending_count = 0;
    bool swap = false;
    gsm_state* gsm = nullptr;

  private:
    void reset();
};
