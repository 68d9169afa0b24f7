// An auto attendant's prompt recorded from a phone at the running daemon:
// a sipp phone not on the attendant's list is refused; a listed one
// records, and "*" withdraws the take (the old file and the column stay as
// they were) while hanging up keeps it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_prompt_recording_peer {

using namespace daemon_fixture;

std::string credentials(const std::string& user) {
    return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
}

// The old prompt: the bytes must survive a withdrawn recording unchanged.
const char* const old_prompt = "the old prompt, not even a WAV file\n";
const char* const old_column = "<wf2>recordings/att2_3.wav</wf2>";

// Extensions 201 (on the attendant's list) and 202, the auto attendant 500
// (account 3) whose second prompt is recordings/att2_3.wav.
struct recording_daemon : sip_daemon {
    recording_daemon()
        : sip_daemon(
              "",
              {extension_columns("<password>pw-201-secret</password>"),
               extension_columns("<password>pw-202-secret</password>")},
              "<code_rec>*84</code_rec><mb_enter_pin>false</mb_enter_pin>",
              {{"users/3.xml",
                "<row><alias>3</alias><domain>1</domain><type>attendants"
                "</type><id>1</id></row>"},
               {"attendants/1.xml", std::string("<row><admin>201</admin>") + old_column + "</row>"},
               {"user_alias/3.xml", "<row><user>3</user><domain>1</domain><name>500</name></row>"},
               {"recordings/att2_3.wav", old_prompt},
               {"recordings/att2_3.wav.old", old_prompt}}) {}
    std::string prompt() const { return dir.path + "/recordings/att2_3.wav"; }
    bool prompt_unchanged() const {
        return run_command("cmp -s " + prompt() + " " + prompt() + ".old && echo same")
                   .find("same") == 0;
    }
    // Files of the recordings folder still named as a take.
    int takes() const {
        int n = 0;
        DIR* d = opendir((dir.path + "/recordings").c_str());
        if (!d) return 0;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) n++;
        }
        closedir(d);
        return n;
    }
    int dial(const char* scenario, const std::string& user, std::string& trace) {
        int port = free_loopback_port();
        return run_sipp(
            scenario, port,
            "-s '*84500*2' " + credentials(user) + " -mp " + std::to_string(free_media_ports()),
            trace_path(scenario, port), trace);
    }
};

TEST(prompt_recording_peer, unlisted_refused_listed_withdraws_with_star) {
    recording_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;
    EXPECT_EQ(d.dial("call_ivr_key_ended.xml", "202", trace), 0) << trace << d.log();
    EXPECT_TRUE(d.log_has("202 may not record the prompts of 500")) << d.log();
    EXPECT_TRUE(d.prompt_unchanged());

    EXPECT_EQ(d.dial("call_prompt_withdraw.xml", "201", trace), 0) << trace << d.log();
    EXPECT_TRUE(d.log_has("recording recordings/att2_3.wav")) << d.log();
    EXPECT_TRUE(eventually([&] { return d.log_has("recording withdrawn"); })) << d.log();
    // The take is gone; the old prompt and its column stay as they were.
    EXPECT_TRUE(eventually([&] { return d.takes() == 0; })) << d.log();
    EXPECT_TRUE(d.prompt_unchanged());
    EXPECT_EQ(d.rows("attendants", old_column), 1u) << d.log();
}

TEST(prompt_recording_peer, hanging_up_keeps_the_take) {
    recording_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;
    EXPECT_EQ(d.dial("call_prompt_record.xml", "201", trace), 0) << trace << d.log();
    EXPECT_TRUE(eventually([&] {
        return run_command("soxi -r " + d.prompt() + " 2>/dev/null").find("8000") == 0;
    })) << d.log();
    EXPECT_FALSE(d.prompt_unchanged());
    double seconds = atof(run_command("soxi -D " + d.prompt()).c_str());
    EXPECT_GT(seconds, 2.0);
    EXPECT_EQ(d.takes(), 0);
    EXPECT_TRUE(eventually([&] { return d.log_has("recordings/att2_3.wav recorded"); })) << d.log();
    EXPECT_EQ(d.rows("attendants", old_column), 1u) << d.log();
}

}  // namespace process_prompt_recording_peer
}  // namespace
