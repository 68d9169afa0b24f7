// Start-up of call control as the control half's link sees it.
#include <gtest/gtest.h>

#include "link/control/writers_media.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_calls_setup {

// The tones a call hears (ringback, busy) are those of its domain's tone
// language rather than the system's, the prompts those of the call's
// language.
TEST(calls_setup, tones_and_prompts_in_the_languages_of_the_call) {
    call_store store;
    set_setting("language_audio", "en");
    set_setting("language_tones", "en");
    int domain = make_domain("example.com");
    set_cell(domains, domain, "lang_tones", str("nl"), true, false);
    int32_t call = make_call(domain, "c1", "attendant", "1");
    EXPECT_EQ(text_of(expand_audio_files(call, str("$t/ringback.wav $a/aa_welcome.wav"))),
              "audio_nl/ringback.wav audio_en/aa_welcome.wav");
}

}  // namespace calls_calls_setup
}  // namespace
