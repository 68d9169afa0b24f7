// What the attendant plays in each state: the fixed lists, the welcome with
// its uploaded and flagged variants, the main menu and its entries, the
// pauses, the name choice and the call-back offer.
#include <gtest/gtest.h>

#include <string>

#include "calls/ringing.h"
#include "services/attendant_handler.h"
#include "services/attendant_prompts.h"
#include "services/mailbox_timeouts.h"
#include "services/spoken_prompts.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_attendant_prompts {

// The whole scene is built here, and gtest makes a new fixture for each test, so rows and cells
// set in one test do not reach the next. Members are initialised in the order they stand: the call
// and the account need the domain, and the row needs the account.
struct AttendantPrompts : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int32_t call = make_call(domain, "call-1", "attendant", "port-1");
    int account = make_account(domain, "500", "attendants");
    // The account is an index into users, while attendants is indexed by the id stored in that
    // users row. The two numbers must not be swapped.
    int row = str_to_int(get(users, account, "id"));

    // The call is tied to the attendant account through its iu cell. Posted lines are cleared
    // last, so a test that looks at them sees nothing from the setup.
    AttendantPrompts() {
        set_cell(cobjs, call, "iu", str_from_int(account), false, false);
        store.posted.clear();
    }

    // A value stays until it is overwritten, so a test that loops over cases has to set every
    // column its cases vary, empty ones included.
    void set(const char* column, const char* value) {
        set_cell(attendants, row, column, str(value), false, false);
    }

    // The list of a state, the handler left without writing back.
    std::string prompts(const char* state) {
        // The handler is constructed with the real call, so cells of the call must be set before
        // this helper runs. Assigning the state afterwards replaces whatever the constructor put
        // there.
        attendant_handler h(call, 0);
        h.call = 0;
        h.state = str(state);
        return text_of(h.get_prompts());
    }

    // Creates a flag account and stores its state in the srvflags row reached through the users
    // id. Attendant columns such as wc1 refer to the flag by the name given here, not by the
    // returned index.
    int service_flag(const char* name, const char* state) {
        int flag = make_account(domain, name, "srvflags");
        set_cell(srvflags, str_to_int(get(users, flag, "id")), "state", str(state), false, false);
        return flag;
    }
};

// Items compared one blank apart, whatever blanks the list carries.
std::string items(const std::string& list) {
    // Splits at blanks, drops empty pieces and joins the rest, so " a  b " becomes "a b". The
    // result has no blank at either end, which lets expected lists be written plainly.
    std::string out;
    size_t i = 0;
    while (i < list.size()) {
        size_t j = list.find(' ', i);
        // The last item may have no blank behind it; taking the end of the text as its end also
        // makes the next start pass the size and ends the loop.
        if (j == std::string::npos) j = list.size();
        if (j > i) out += (out.empty() ? "" : " ") + list.substr(i, j - i);
        i = j + 1;
    }
    return out;
}

// The expectation comes from say_digits itself, so these tests check where digits are spoken in a
// list, not which files speak them.
std::string said(const char* digits) {
    return items(text_of(say_digits(str(digits))));
}

// These lists do not depend on the attendant's settings, so one table and the bare fixture are
// enough.
TEST_F(AttendantPrompts, fixed_lists_of_the_states) {
    struct state_case {
        const char *state, *list;
    } cases[] = {
        {"wait_digits", ""},
        {"action_pin", "$a/ex_enter_access_code.wav space20"},
        {"action_wrong_pin", "$a/ex_wrong_pin_try_again.wav space20"},
        {"action_thanks", "$a/aa_thanks.wav"},
        {"pdenied", "$a/code_unavailable.wav"},
        {"action_failed", "$a/code_unavailable.wav"},
        {"redirecting", "$a/pb_hold_redirect.wav"},
        {"noise", "$m/noise.wav"},
        {"busy", "$a/aa_busy_callback.wav space50"},
        {"blocked", "$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50"},
        {"no_answer", "$a/aa_no_answer.wav space50"},
        {"callback_active", "$a/bi_active.wav"},
        {"not_existing", "$a/aa_not_existing.wav space20"},
        {"name_not_existing", "$a/aa_not_existing.wav space20"},
        {"search_name", "$a/aa_enter_first_name.wav space50"},
        {"ask1", "$a/aa_say_name.wav $m/mb_beep.wav"},
        {"ask2", ""},
        {"ask3", "$a/pb_hold.wav space50"},
        {"ask4", "$a/pb_hold.wav space50"},
        {"connected", ""},
        {"special", ""},
        {"callback_added", "$a/aa_callback_added.wav"},
    };
    for (const state_case& c : cases)
        EXPECT_EQ(items(prompts(c.state)), c.list) << c.state;
    // None of the states above may post anything, unlike "wait", which arms a timer while its list
    // is built.
    EXPECT_TRUE(posted_lines().empty());
}

TEST_F(AttendantPrompts, unknown_states_play_nothing_and_are_logged) {
    set_log_level(LOG_APP, str("0"));
    for (const char* state : {"bogus", ""}) {
        // The capture starts anew for each state because the text expected for the empty state is
        // the beginning of the one for "bogus"; a line left over could otherwise pass for it.
        restart_log_capture();
        EXPECT_EQ(prompts(state), "") << state;
        EXPECT_TRUE(log_has(std::string("Attendant: Illegal state ") + state)) << state;
    }
}

// The setting is in seconds and the timer in milliseconds, so "4" gives 4000. Empty and "0" both
// fall back to 1000 and play noise instead of the extension's ringback.
TEST_F(AttendantPrompts, waiting_arms_the_wait_timer) {
    struct wait_case {
        const char* answer_wait;
        const char* expires;
        bool ringback;
    } cases[] = {{"", "1000", false}, {"0", "1000", false}, {"4", "4000", true}};
    int extension = make_account(domain, "41", "extensions");
    // The two blanks leave the middle field, the destination, empty; the target comes first and 0
    // last.
    set_cell(cobjs, call, "i1", str_from_int(extension) + str("  0"), false, false);
    for (const wait_case& c : cases) {
        set("answer_wait", c.answer_wait);
        // Without this the timer line of the previous case would still be there, and the
        // comparison below expects exactly one line.
        store.posted.clear();
        std::string list = prompts("wait");
        EXPECT_EQ(list, c.ringback ? text_of(get_account_ringback_file(extension)) : "$m/noise.wav")
            << c.answer_wait;
        EXPECT_EQ(posted_lines(), std::vector<std::string>{std::string("SetDialogTimeout port-1 wait ") +
                                                           c.expires})
            << c.answer_wait;
    }
}

// From 1 to 5 the pauses add up to ten times the setting, in pieces of 20 with a 10 at the end for
// odd values: "5" gives 20 + 20 + 10. Empty and out of range settings count like "2", while "x"
// counts like "0".
TEST_F(AttendantPrompts, pauses) {
    struct pause_case {
        const char *setting, *words;
    } cases[] = {
        {"0", "space5"},
        {"1", "space10"},
        {"2", "space20"},
        {"", "space20"},
        {"3", "space20 space10"},
        {"4", "space20 space20"},
        {"5", "space20 space20 space10"},
        {"6", "space20"},
        {"-1", "space20"},
        {"x", "space5"},
    };
    for (const pause_case& c : cases)
        EXPECT_EQ(items(text_of(pause_prompt(str(c.setting)))), c.words) << c.setting;
}

TEST_F(AttendantPrompts, welcome_prompt) {
    int on = service_flag("70", "true");
    service_flag("71", "false");
    (void)on;
    // A recording whose flag is on wins over wavfile and the default file. With play_def "false"
    // and no usable recording a bare space5 is left, not the space20 that an empty def_gap would
    // otherwise give.
    struct welcome_case {
        const char *wf1, *wc1, *wf2, *wc2, *wavfile, *play_def, *def_file, *def_gap;
        const char* list;
    } cases[] = {
        {"", "", "", "", "", "", "", "", "$a/aa_welcome_auto.wav space20"},
        {"", "", "", "", "", "false", "", "", "space5"},
        {"", "", "", "", "", "true", "hello.wav", "1", "$a/hello.wav space10"},
        {"recordings/att1.wav", "", "recordings/att2.wav", "70", "", "", "", "0",
         "recordings/att2.wav space5"},
        {"recordings/att1.wav", "71", "", "", "recordings/att.wav", "", "", "",
         "recordings/att.wav space20"},
        {"recordings/att1.wav", "99", "", "", "", "false", "", "", "space5"},
        // Configured names stay inside the media folders.
        {"", "", "/etc/passwd", "70", "../x.wav", "", "", "", "$a/aa_welcome_auto.wav space20"},
        {"", "", "", "", "", "", "../../etc/shadow", "", "space5"},
    };
    for (const welcome_case& c : cases) {
        set("wf1", c.wf1);
        set("wc1", c.wc1);
        set("wf2", c.wf2);
        set("wc2", c.wc2);
        set("wavfile", c.wavfile);
        set("play_def", c.play_def);
        set("def_file", c.def_file);
        set("def_gap", c.def_gap);
        EXPECT_EQ(items(prompts("welcome")), c.list) << c.wf1 << "|" << c.wf2 << "|" << c.def_file;
    }
}

TEST_F(AttendantPrompts, flagged_prompts) {
    service_flag("70", "true");
    service_flag("71", "false");
    // This number exists but belongs to an extension, so it must not count as a flag, just like
    // 79, which has no account.
    make_account(domain, "72", "extensions");
    // Without a flag column the file alone decides. With one, an empty flag means the prompt does
    // not apply, so the two kinds of "no flag" have opposite results.
    struct flag_case {
        const char *file, *flag;
        bool with_flag_column;
        bool applies;
    } cases[] = {
        {"recordings/a.wav", "70", true, true},
        {"recordings/a.wav", "71", true, false},
        {"recordings/a.wav", "72", true, false},
        {"recordings/a.wav", "79", true, false},
        {"recordings/a.wav", "", true, false},
        {"", "70", true, false},
        {"recordings/a.wav", "", false, true},
        {"/tmp/a.wav", "", false, false},
    };
    for (const flag_case& c : cases) {
        set("wf3", c.file);
        set("wc3", c.flag);
        // The marker text shows that a prompt that does not apply leaves the output untouched.
        str out("unchanged");
        bool applies = get_flagged_prompt(domain, row, "wf3", c.with_flag_column ? "wc3" : nullptr, out);
        EXPECT_EQ(applies, c.applies) << c.file << " " << c.flag;
        EXPECT_EQ(text_of(out), c.applies ? c.file : "unchanged") << c.file << " " << c.flag;
    }
    str out;
    EXPECT_FALSE(get_flagged_prompt(domain, 0, "wf3", "wc3", out));
}

TEST_F(AttendantPrompts, menu_entries) {
    // The pause comes before an ordinary entry, and a "#" is dropped from its input: "3#" is
    // spoken as 3, while "#" alone leaves nothing to press and empties the list. The "lang" entry
    // has no pause, needs a single digit and offers a language in that language: a caller on the
    // second one hears the first, if set, and a caller on neither hears the second.
    struct entry_case {
        const char *prompt, *input, *gap, *lang, *first, *second;
        std::string list;
    } cases[] = {
        {"sales", "3#", "", "", "", "", "space20 $a/sales.wav " + said("3")},
        {"sales", "12", "0", "", "", "", "space5 $a/sales.wav " + said("12")},
        {"sales", "", "", "", "", "", ""},
        {"sales", "#", "", "", "", "", ""},
        {"", "4", "", "", "", "", ""},
        {"lang", "9", "", "b", "a", "b",
         "audio_a/bi_for_language.wav " + items(text_of(say_press_key_text(str("9"), str("a"))))},
        {"lang", "9", "", "c", "a", "b",
         "audio_b/bi_for_language.wav " + items(text_of(say_press_key_text(str("9"), str("b"))))},
        {"lang", "9", "", "b", "", "b",
         "audio_b/bi_for_language.wav " + items(text_of(say_press_key_text(str("9"), str("b"))))},
        {"lang", "91", "", "b", "a", "b", ""},
        {"lang", "*", "", "b", "a", "b", ""},
        {"lang", "9", "", "b", "a", "", ""},
        // Names from the configuration stay inside the media folders.
        {"../../etc/x", "5", "", "", "", "", ""},
        {"lang", "9", "", "x", "a", "../../../etc", ""},
    };
    for (const entry_case& c : cases) {
        set("prompt_4", c.prompt);
        set("input_4", c.input);
        set("gap_4", c.gap);
        set("first_lang", c.first);
        set("second_lang", c.second);
        // The current language belongs to the call, not to the attendant row.
        set_cell(cobjs, call, "lang", str(c.lang), false, false);
        EXPECT_EQ(items(text_of(menu_entry_prompt(call, row, "prompt_4", "input_4", "gap_4"))), c.list)
            << c.prompt << " " << c.input << " " << c.lang;
    }
}

TEST_F(AttendantPrompts, main_menu) {
    // An empty se still plays the extension prompt; "false" removes it. The assistance line needs
    // an operator that is not blank, a numeric timeout and sl other than "false"; even "-5" counts
    // as a number. The space5 ahead of the sales entry is that entry's own gap.
    struct menu_case {
        const char *se, *completion, *sd, *trigger, *sl, *timeout, *op;
        std::string list;
    } cases[] = {
        {"", "", "", "", "", "", "",
         "$a/aa_enter_extension_number.wav space5 $a/sales.wav " + said("1") + " space20"},
        {"true", "pound", "true", "12", "true", "30", "0 x",
         "$a/aa_enter_extension_number_pound.wav space5 $a/sales.wav " + said("1") +
             " space10 $a/aa_dial_name_prompt.wav " + said("12") +
             " space10 $a/aa_general_assistance.wav space20"},
        {"false", "", "false", "12", "false", "30", "0",
         "space5 $a/sales.wav " + said("1") + " space20"},
        {"false", "", "", "", "", "abc", "0", "space5 $a/sales.wav " + said("1") + " space20"},
        {"false", "", "", "", "", "30", " ", "space5 $a/sales.wav " + said("1") + " space20"},
        {"false", "", "", "", "", "-5", "100",
         "space5 $a/sales.wav " + said("1") + " space10 $a/aa_general_assistance.wav space20"},
    };
    set("prompt_7", "sales");
    set("input_7", "1");
    set("gap_7", "0");
    // Entry 7 is set once before the loop and stays for all cases; the entries left empty add
    // nothing to the menu.
    for (const menu_case& c : cases) {
        set("se", c.se);
        set("completion", c.completion);
        set("sd", c.sd);
        set("name_trigger", c.trigger);
        set("sl", c.sl);
        set("timeout", c.timeout);
        set("operator", c.op);
        EXPECT_EQ(items(prompts("ask_extension")), c.list) << c.se << " " << c.timeout;
    }
}

TEST_F(AttendantPrompts, confirming_the_destination) {
    int named = make_account(domain, "41", "extensions");
    int plain = make_account(domain, "42", "extensions");
    // Written in capitals here and in small letters in the next test; both must switch the
    // recorded name on.
    set_cell(extensions, str_to_int(get(users, named, "id")), "name_use", str("TRUE"), false,
             false);
    struct name_case {
        int target;
        const char* destination;
        std::string list;
    } cases[] = {
        {0, "41", "$a/aa_say_extension.wav"},
        {named, "41", "$a/aa_say_extension.wav recordings/name" + std::to_string(named) + ".wav"},
        {plain, "42", "$a/aa_say_extension.wav " + said("42")},
    };
    for (const name_case& c : cases) {
        // The cell holds target, destination and 0. A target of 0 gives the announcement alone,
        // even with a destination; the name file is numbered by the users index, not by the
        // extension number.
        set_cell(cobjs, call, "i1", str_format("%d %s 0", c.target, str(c.destination)), false,
                 false);
        EXPECT_EQ(items(prompts("say_name")), c.list) << c.target;
    }
}

TEST_F(AttendantPrompts, choosing_among_names) {
    int named = make_account(domain, "41", "extensions");
    int plain = make_account(domain, "42", "extensions");
    set_cell(extensions, str_to_int(get(users, named, "id")), "name_use", str("true"), false,
             false);
    std::string name = "recordings/name" + std::to_string(named) + ".wav";
    auto key = [](int n) { return items(text_of(say_press_key(n))); };
    std::string a = std::to_string(named), b = std::to_string(plain);
    // Keys follow the position in the offered list, so an account listed twice gets two keys. A 0
    // or a word that is no number ends the list: whatever follows it is not offered.
    struct choice_case {
        std::string offered, list;
    } cases[] = {
        {"", "space50"},
        {a + " " + b + " " + a,
         "$a/aa_for.wav " + name + " " + key(1) + " space10 $a/aa_for.wav " + said("42") + " " +
             key(2) + " space10 $a/aa_for.wav " + name + " " + key(3) + " space50"},
        {b + " 0 " + a, "$a/aa_for.wav " + said("42") + " " + key(1) + " space50"},
        {b + " x " + a, "$a/aa_for.wav " + said("42") + " " + key(1) + " space50"},
    };
    for (const choice_case& c : cases) {
        set_cell(cobjs, call, "i6", str(c.offered.c_str()), false, false);
        // Both sides are normalised because the expected list is glued together from several
        // helpers.
        EXPECT_EQ(items(prompts("select_name")), items(c.list)) << c.offered;
    }
}

TEST_F(AttendantPrompts, call_back_offers) {
    int extension = make_account(domain, "41", "extensions");
    set_cell(cobjs, call, "i1", str_from_int(extension) + str(" 41 0"), false, false);
    std::string busy = prompts("ask_cb");
    std::string no_answer = prompts("ask_cb2");
    // Searching backwards from position 0 can match only at the start, so this tests the opening.
    // The ASSERT also guards the substr below, which would throw on a text shorter than seven
    // characters.
    ASSERT_EQ(items(busy).rfind("$a/aa_busy_callback.wav space10 $a/aa_receive_callback.wav", 0),
              0u);
    ASSERT_EQ(items(no_answer).rfind("$a/aa_no_answer.wav space10 $a/aa_receive_callback.wav", 0),
              0u);
    EXPECT_EQ(items(busy).substr(items(busy).size() - 7), "space50");
    EXPECT_EQ(busy.find("aa_offer_cellphone"), std::string::npos);
    // Without cell phones none is offered.
    EXPECT_EQ(no_answer.find("aa_offer_cellphone"), std::string::npos);
    // The message offer must agree with has_voice_mailbox, whichever way that answers for this
    // extension.
    EXPECT_EQ(busy.find("aa_leave_message") != std::string::npos,
              has_voice_mailbox(extension));
}

TEST_F(AttendantPrompts, service_code_announcements) {
    std::string ip = items(prompts("say_ip"));
    ASSERT_EQ(ip.rfind("$a/aa_your_ip_is.wav", 0), 0u);
    EXPECT_EQ(ip.substr(ip.size() - 7), "space50");
    // The address depends on the machine, so its shape is checked instead: three dots between the
    // opening and the closing pause.
    size_t dots = 0;
    for (size_t at = ip.find("$a/bi_dot.wav"); at != std::string::npos;
         at = ip.find("$a/bi_dot.wav", at + 1))
        dots++;
    EXPECT_EQ(dots, 3u);
    // The expectation is built from the version constant, so a new version needs no edit here.
    // Unlike the address, it has no closing pause.
    EXPECT_EQ(items(prompts("say_ver")), items(text_of(say_digits(str(KORVANE_VERSION)))));
}

}  // namespace services_attendant_prompts
}  // namespace
