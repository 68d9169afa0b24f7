// Recording buttons: the page state of the user's call, mute words kept as
// a set, and an abort that discards only the user's own files.
#include "web/actions/recording_control.h"

#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_recording_control {

using namespace web_test;

// Seeds the legs table by hand and calls the recording functions directly, with no HTTP connection
// in between. Commands reach legs through the table alone: an account number in ext finds the
// user's leg, and a shared ref ties the other legs of that call to it. Rows from leg() stay in the
// shared table until TearDown drops them.
class recording_control : public web_fixture {
  protected:
    void TearDown() override {
        drop_all_rows(legs);
        web_fixture::TearDown();
    }
    // rec and recu are parallel space-separated lists: the file at one position belongs to the
    // account at the same position in the other, so both have to be filled with equally many
    // words.
    static int32_t leg(const char* call, int account, const char* state, const char* rec,
                       const char* recu, const char* rm) {
        int32_t row = new_row(legs, false);
        set_cell(legs, row, "ref", str(call), false, false);
        set_cell(legs, row, "id", str_format("leg%d", row), false, false);
        set_cell(legs, row, "ext", str_from_int(account), false, false);
        set_cell(legs, row, "state", str(state), false, false);
        set_cell(legs, row, "rec", str(rec), false, false);
        set_cell(legs, row, "recu", str(recu), false, false);
        set_cell(legs, row, "rm", str(rm), false, false);
        return row;
    }
};

TEST_F(recording_control, page_state_and_commands) {
    str_map idle;
    idle[str("user")] = str("9");
    // Account 9 has no leg, so the map gets idle alone and the rec key is not even created.
    recording_page_state(idle);
    EXPECT_EQ(text_of(idle[str("idle")]), "true");
    EXPECT_EQ(idle.count(str("rec")), 0u);

    int32_t own = leg("7", 1, "connected", "", "", "adhoc");
    int32_t other = leg("7", 2, "connected", "a.wav b.wav", "1 2", "");
    str_map v;
    v[str("user")] = str("1");
    recording_page_state(v);
    EXPECT_EQ(text_of(v[str("idle")]), "false");
    EXPECT_EQ(text_of(v[str("rec")]), "true") << "recorded on the other leg";
    EXPECT_EQ(text_of(v[str("adhoc")]), "true");
    EXPECT_EQ(text_of(v[str("mute")]), "false");

    // The command is given by account 1 but reaches both legs of call 7. Sending it twice must not
    // store the word twice, and the adhoc word already there has to survive.
    web_recording_command(1, str("mute"));
    web_recording_command(1, str("mute"));
    EXPECT_EQ(text_of(get(legs, own, "rm")), "adhoc mute");
    EXPECT_EQ(text_of(get(legs, other, "rm")), "mute");
    web_recording_command(1, str("unmute"));
    EXPECT_EQ(text_of(get(legs, own, "rm")), "adhoc");

    // With files "a.wav b.wav" and owners "1 2", abort by account 1 takes out the first position
    // of both lists, which leaves "b.wav" and "2" still matching.
    web_recording_command(1, str("abort"));
    EXPECT_EQ(text_of(get(legs, other, "rec")), "b.wav") << "another account's recording stays";
    EXPECT_EQ(text_of(get(legs, other, "recu")), "2");
    // Nothing is compared afterwards; an unknown word only has to return normally.
    web_recording_command(1, str("nonsense"));
}

}  // namespace web_actions_recording_control
}  // namespace
