// Maintenance actions: files and references removed with their rows, a
// domain's log levels, access entries split as they were stored, and the
// reboot left to a timer.
#include "web/actions/maintenance.h"

#include <filesystem>

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/actions/action_hooks.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_maintenance {

using namespace web_test;

// Count the calls of the two replaced hooks. They are at namespace scope because the hooks are
// lambdas without captures, and SetUp sets them back to zero for each test.
int syncs = 0, reboots = 0;

// The tests call the maintenance functions directly, with hand-made arguments and sessions, and
// check tables, files and log. The disk sync and the reboot are replaced by counters, so running
// the tests never restarts the machine.
class maintenance : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        syncs = reboots = 0;
        web_action_hooks.sync_disks = [] { syncs++; };
        web_action_hooks.reboot_host = [] {
            reboots++;
            return false;
        };
    }
    // The hooks are cleared before the tables and the base class, so nothing can count into them
    // after the test.
    void TearDown() override {
        web_action_hooks.sync_disks = nullptr;
        web_action_hooks.reboot_host = nullptr;
        for (table* t : {&mohs, &audiofiles, &locations, &accesslist})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    // Builds the posted fields as the actions receive them; a name given twice keeps its last
    // value.
    static str_map args(std::initializer_list<std::pair<const char*, const char*>> list) {
        str_map m;
        for (auto& a : list)
            m[str(a.first)] = str(a.second);
        return m;
    }
};

TEST_F(maintenance, rows_go_with_their_files_and_references) {
    std::filesystem::create_directories("audio_moh");
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // on disk before the deletion is tried.
    std::ofstream("audio_moh/a.wav") << "x";
    std::ofstream("keep.wav") << "x";
    set_cell(mohs, 1, "type", str("file"), false, false);
    set_cell(mohs, 1, "file", str("a.wav"), false, false);
    set_cell(mohs, 2, "type", str("stream"), false, false);
    // Seen from audio_moh this path leads to keep.wav. The row is a stream and not a file, so it
    // must go without taking that file along.
    set_cell(mohs, 2, "file", str("../keep.wav"), false, false);
    // The rows come as one list separated by spaces. Row 77 does not exist and is passed over
    // without harm to the others.
    delete_selected_mohs(args({{"moh", "1 2 77"}}));
    EXPECT_EQ(count_rows(mohs), 0);
    EXPECT_FALSE(std::filesystem::exists("audio_moh/a.wav"));
    EXPECT_TRUE(std::filesystem::exists("keep.wav"));

    std::ofstream("greeting.wav") << "x";
    set_cell(audiofiles, 4, "name", str("greeting.wav"), false, false);
    // Three cells with row numbers: two hold 4, the row about to go, and one holds 5. Afterwards
    // those with 4 must be empty, or they would point to a missing row, and the 5 must stay.
    set_cell(domains, 1, "rb", str("4"), false, false);
    set_cell(domains, 1, "rbb", str("5"), false, false);
    set_cell(users, 3, "rf", str("4"), false, false);
    delete_selected_audiofiles(args({{"audio", "4"}}));
    EXPECT_FALSE(row_exists(audiofiles, 4));
    EXPECT_FALSE(std::filesystem::exists("greeting.wav"));
    EXPECT_EQ(text_of(get(domains, 1, "rb")), "");
    EXPECT_EQ(text_of(get(domains, 1, "rbb")), "5");
    EXPECT_EQ(text_of(get(users, 3, "rf")), "");

    set_cell(locations, 6, "domain", str("1"), false, false);
    set_cell(locations, 7, "domain", str("2"), false, false);
    http_session session;
    session.session_variables[str("domain")] = str("1");
    // The row number is part of the field name, "loc_6" for row 6. Both rows are asked for, but
    // row 7 lies in domain 2 and survives, since the session belongs to domain 1.
    delete_selected_locations(args({{"loc_6", "on"}, {"loc_7", "on"}}), session);
    EXPECT_FALSE(row_exists(locations, 6));
    EXPECT_TRUE(row_exists(locations, 7));
}

TEST_F(maintenance, domain_log_levels_in_name_order) {
    set_cell(domains, 1, "name", str("d1.example.com"), false, false);
    http_session session;
    session.session_variables[str("domain")] = str("1");
    session.session_level = level_user;
    // Posted out of order and with a name that is no log setting, to show what is filtered and
    // what is sorted.
    str_map posted = args({{"sip", "5"},
                           {"general", "3"},
                           {"length", "100"},
                           {"bogus", "9"},
                           {"domain_log_level", "1"}});
    save_domain_log_level(posted, session);
    // At user level the same form leaves the cell empty, so the later success is due to the level
    // alone.
    EXPECT_EQ(text_of(get(domains, 1, "log_level")), "");
    session.session_level = level_domain;
    save_domain_log_level(posted, session);
    // The pairs are joined by spaces in the order of their names, whatever order they were posted
    // in. "bogus" and "domain_log_level" do not get into the cell.
    EXPECT_EQ(text_of(get(domains, 1, "log_level")), "general=3 length=100 sip=5");
}

// A port is split off after an IPv4 address or a closing bracket. A bare IPv6 address keeps all
// its colons, and with an unclosed bracket the whole text remains the host, both with port 0.
TEST_F(maintenance, access_addresses_split_as_stored) {
    struct {
        const char* address;
        const char* host;
        int port;
    } cases[] = {
        {"192.0.2.1", "192.0.2.1", 0},
        {"192.0.2.1:5060", "192.0.2.1", 5060},
        {"[2001:db8::1]:5061", "2001:db8::1", 5061},
        {"[2001:db8::1]", "2001:db8::1", 0},
        {"2001:db8::1", "2001:db8::1", 0},
        {"[2001:db8::1", "[2001:db8::1", 0},
    };
    for (auto& k : cases) {
        str host;
        // Starts at -1, so an expected port of 0 must have been written by the function and not
        // left over.
        int got = -1;
        split_access_address(str(k.address), host, got);
        EXPECT_EQ(text_of(host), k.host) << k.address;
        EXPECT_EQ(got, k.port) << k.address;
    }
    // The address is stored with its brackets, and the deletion has to cope with that form. Row 99
    // does not exist, and deleting it must do no harm.
    set_cell(accesslist, 3, "adr", str("[2001:db8::1]"), false, false);
    set_cell(accesslist, 3, "mask", str("128"), false, false);
    delete_access_entry(3);
    delete_access_entry(99);
    EXPECT_FALSE(row_exists(accesslist, 3));
}

TEST_F(maintenance, the_reboot_waits_on_a_timer) {
    // The log level is global: it is raised for the messages checked here and put back to 0 at the
    // end of the test.
    set_log_level(LOG_GENERAL, str("9"));
    restart_log_capture();
    reboot_system();
    // The disk is synced at once, before the function returns, while the reboot itself waits.
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(reboots, 0) << "not before the 10 seconds";
    // The announcement comes before the line about writing the data, and the comparison holds that
    // order.
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{"The PBX will be rebooted in 10 seconds...",
                                        "Writing all the unsaved data to the disk...."}));
    restart_log_capture();
    // A port of -1 and an empty file name are accepted and still logged. The empty name explains
    // the two spaces in "Clearing  from".
    clear_call_port(-1);
    clear_wav_cache_file(str(""));
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{"Web interface triggered clearing of call port -1",
                                        "Clearing  from the wav cache"}));
    set_log_level(LOG_GENERAL, str("0"));
}

}  // namespace web_actions_maintenance
}  // namespace
