// The account settings form by level, bulk updates and outbound numbers,
// through the form post.
#include "web/actions/account_edit.h"

#include <cstdio>
#include <string>

#include "base/files.h"
#include "media/wav_file.h"
#include "services/voicemail_store.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/actions/form_post.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_account_edit {

using namespace web_test;

// Sets up two domains with accounts 1 ("40") and 2 ("41") in domain 1 and account 3 ("50") in
// domain 2. Each test posts the form under a session of a chosen level and then reads the table
// cells, so a refused change shows as a cell that kept its old value.
class account_edit : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        register_large_tables();
        for (int d : {1, 2}) {
            set_cell(domains, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "domain", str_from_int(d), false, false);
        }
        account(1, 1, "40");
        account(2, 1, "41");
        account(3, 2, "50");
    }
    void TearDown() override {
        // The outbound test counts rows from zero and another test fills trunk 7, so both tables
        // are emptied here.
        for (table* t : {&outbounds, &trunks})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    // Row numbers follow from the account id: account 1 has extension row 101 and alias row 201.
    // The users row points to both and the alias points back to the account, so a lookup works
    // from either side.
    static void account(int id, int domain, const char* name) {
        set_cell(users, id, "domain", str_from_int(domain), false, false);
        set_cell(users, id, "type", str("extensions"), false, false);
        set_cell(users, id, "id", str_from_int(id + 100), false, false);
        set_cell(users, id, "alias", str_from_int(id + 200), false, false);
        set_cell(user_alias, id + 200, "user", str_from_int(id), false, false);
        set_cell(user_alias, id + 200, "domain", str_from_int(domain), false, false);
        set_cell(user_alias, id + 200, "name", str(name), false, false);
        set_cell(extensions, id + 100, "playrec", str(""), false, false);
    }
    // A post of the session of that level, domain and account.
    void post(int level, int domain, int account,
              std::initializer_list<std::pair<const char*, std::string>> args) {
        http_connection& c = connect_client();
        http_session session;
        session.session_level = level;
        session.session_variables[str("domain")] = str_from_int(domain);
        // Account 0 leaves "id" out, which gives a session with no account of its own, as the bulk
        // updates use.
        if (account != 0) session.session_variables[str("id")] = str_from_int(account);
        // A new key for each post (s1, s2 and so on) keeps session variables of an earlier post
        // out of this one.
        str key = str_format("s%d", ++sessions);
        session_map[key] = session;
        c.session_id = key;
        c.domain_id = domain;
        c.http_version = str("HTTP/1.1");
        // The length is passed along because WAV data holds zero bytes, at which a plain C string
        // would end.
        for (auto& a : args)
            c.request_arguments[str(a.first)] = str(a.second.data(), int(a.second.size()));
        post_file(c, str("reg_index.htm"));
    }
    static std::string ext(int row, const char* column) { return text_of(get(extensions, row, column)); }
    int sessions = 0;
};

// The form mixes personal columns with rights such as admin and dial_plan. A user's post stores
// the first kind and passes over the second, also when the field is spelled "users:dial_plan:x".
TEST_F(account_edit, users_change_only_their_personal_settings) {
    post(level_user, 1, 1,
         {{"editaccount", "1"},
          {"first_name", "Ann"},
          {"playrec", "*"},
          {"admin", "true"},
          {"dial_plan", "9"},
          {"web_pass", "*"},
          {"users:dial_plan:x", "9"},
          {"check_hint", "false dnd cw"},
          {"cw", ""}});
    EXPECT_EQ(ext(101, "first_name"), "Ann");
    EXPECT_EQ(ext(101, "playrec"), "");
    EXPECT_EQ(ext(101, "admin"), "");
    EXPECT_EQ(ext(101, "dial_plan"), "");
    EXPECT_EQ(text_of(get(users, 1, "dial_plan")), "");
    // The posted "*" is not stored as it stands: the cell ends up with 16 characters.
    EXPECT_EQ(ext(101, "web_pass").size(), 16u);
    // check_hint gives a value and the columns it stands in for when the form lacks them. dnd was
    // not posted and becomes "false"; cw was posted empty and stays empty.
    EXPECT_EQ(ext(101, "dnd"), "false");
    EXPECT_EQ(ext(101, "cw"), "");
    // The log shows ten asterisks for a password of 16 characters, so not even its length can be
    // read there.
    EXPECT_EQ(count(extlog, str("u"), str("1"), str("m"),
                    str("Change parameter web_pass to \"**********\"")),
              1);
}

// The owner's greeting, recorded name and greeting choice from the form:
// valid WAV data is written and listed, anything else changes nothing.
TEST_F(account_edit, the_owner_uploads_greetings_and_chooses_one) {
    // Builds a whole WAV file with 320 bytes of samples; the RIFF size is 36 + 320 = 356, the file
    // without its first 8 bytes. Only the format code varies: 1 is PCM, 7 is mu-law.
    auto wav = [](uint16_t format) {
        // Writes the n low bytes of v, lowest first, as RIFF wants them: le(8000, 4) gives 40 1f
        // 00 00.
        auto le = [](uint32_t v, int n) {
            std::string out;
            for (int i = 0; i < n; i++) out += char((v >> (8 * i)) & 0xff);
            return out;
        };
        std::string data(320, '\x01');
        return "RIFF" + le(36 + 320, 4) + "WAVEfmt " + le(16, 4) + le(format, 2) + le(1, 2) +
               le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(320, 4) + data;
    };
    // The WAV check is reached through a global hook. It is set for this test and cleared at the
    // end, so that later tests do not inherit it.
    voicemail_hooks.is_valid_wav = is_valid_wav;
    make_directories(str("recordings/x"));
    std::string greeting = "recordings/personal1-2.wav";
    // Files left by an earlier run would spoil the checks below, above all the one that
    // personal1-3.wav does not exist.
    std::remove(greeting.c_str());
    std::remove("recordings/personal1-3.wav");
    // Both files go up in one post: number 2 is PCM and is kept, number 3 is mu-law and is refused
    // without harm to the other.
    post(level_user, 1, 1,
         {{"editaccount", "1"}, {"personal2", wav(1)}, {"personal3", wav(7)}});
    EXPECT_EQ(text_of(read_file(str(greeting.c_str()), true)), wav(1));
    EXPECT_FALSE(file_exists(str("recordings/personal1-3.wav")));
    EXPECT_EQ(ext(101, "personal_greetings"), "2");
    post(level_user, 1, 1, {{"editaccount", "1"}, {"greeting", "2"}});
    EXPECT_EQ(ext(101, "personal"), greeting);
    // Greeting 3 was never stored, so choosing it leaves the earlier choice of 2 in place.
    post(level_user, 1, 1, {{"editaccount", "1"}, {"greeting", "3"}});
    EXPECT_EQ(ext(101, "personal"), greeting);
    std::remove(greeting.c_str());
    voicemail_hooks = {};
}

TEST_F(account_edit, domain_administrators_change_rights_of_their_domain_only) {
    // Trunk 7 belongs to domain 2, so the trunk field posted by the administrator of domain 1 must
    // not reach it.
    set_cell(trunks, 7, "domain", str("2"), false, false);
    post(level_domain, 1, 2,
         {{"editaccount", "1"},
          {"playrec", "*"},
          {"users:dial_plan:x", "3"},
          {"trunks:name:trunk", "mine"},
          {"users:domain:x", "2"}});
    EXPECT_EQ(ext(102, "playrec"), "*");
    EXPECT_EQ(text_of(get(users, 2, "dial_plan")), "3");
    // The dial plan in the same users row did change; the domain column is held back, or an
    // administrator could move an account out of the own domain.
    EXPECT_EQ(text_of(get(users, 2, "domain")), "1");
    EXPECT_EQ(text_of(get(trunks, 7, "name")), "");
    // The administrator of another domain changes nothing of this one.
    post(level_domain, 2, 1, {{"editaccount", "1"}, {"playrec", "*"}});
    EXPECT_EQ(ext(101, "playrec"), "");
}

// A room without PINs would stay muted for ever under "unmute_enter": that
// rule is not stored, the other columns are, and the refusal is logged.
TEST_F(account_edit, a_room_nobody_could_unmute_is_refused) {
    set_cell(users, 4, "domain", str("1"), false, false);
    set_cell(users, 4, "type", str("conferences"), false, false);
    set_cell(users, 4, "id", str("7"), false, false);
    // The room has neither a PIN nor a moderator PIN at this point, which is what the first post
    // is refused for.
    set_cell(conferences, 7, "type", str("open"), true, false);
    post(level_domain, 1, 4,
         {{"editaccount", "1"}, {"mod_enter", "unmute_enter"}, {"name", "Board"}});
    EXPECT_EQ(text_of(get(conferences, 7, "mod_enter")), "");
    EXPECT_EQ(text_of(get(conferences, 7, "name")), "Board");
    bool logged = false;
    for (const std::string& line : captured_log_lines())
        logged |= line.find("asks a room without PINs to unmute") != std::string::npos;
    EXPECT_TRUE(logged);
    // With a moderator PIN the rule stands.
    post(level_domain, 1, 4,
         {{"editaccount", "1"}, {"mod_enter", "unmute_enter"}, {"pin", "4321"}});
    EXPECT_EQ(text_of(get(conferences, 7, "mod_enter")), "unmute_enter");
    // This class's TearDown does not empty conferences, so the test drops its room itself.
    drop_all_rows(conferences);
}

TEST_F(account_edit, bulk_updates_need_the_account_right_in_the_domain) {
    struct {
        int level;
        int domain;
        const char* setting;
        const char* stored;
    } cases[] = {
        {level_user, 1, "true", ""},
        {level_domain, 2, "true", ""},
        {level_domain, 1, "false", ""},
        {level_domain, 1, "true", "yes"},
    };
    // The order of the cases matters: the last one alone stores "yes" in domain 1, and nothing
    // resets the cells between cases. Placed earlier, it would make the cases that expect an empty
    // cell fail.
    for (auto& k : cases) {
        set("ac_dom_admin", k.setting);
        post(k.level, k.domain, 0,
             {{"bulkupdate", "1"},
              {"tbls", "extensions"},
              {"col_names", "barge"},
              {"val", "yes"},
              {"range_value", "*"}});
        EXPECT_EQ(ext(101, "barge"), k.stored) << k.level << " " << k.domain << " " << k.setting;
        EXPECT_EQ(ext(102, "barge"), k.stored);
    }
    EXPECT_EQ(ext(103, "barge"), "yes") << "the other domain's administrator in that domain";
    // One line per changed account: account 3 from the second case, accounts 1 and 2 from the
    // last, which makes three.
    EXPECT_EQ(count(extlog, str("m"), str("Set parameter barge to yes")), 3);
}

TEST_F(account_edit, outbound_numbers_of_the_own_account) {
    // The session is that of account 1 but the form names account 2, so no number is added.
    post(level_user, 1, 1, {{"addob", "1"}, {"number", "201 202"}, {"user", "2"}});
    EXPECT_EQ(count_rows(outbounds), 0);
    post(level_user, 1, 1, {{"addob", "1"}, {"number", "201 202"}, {"user", "1"}});
    EXPECT_EQ(count_rows(outbounds), 2);
    restart_log_capture();
    // 202 is already there and is only reported, 203 is new: two rows become three. One duplicate
    // does not stop the rest of the list.
    post(level_domain, 1, 0, {{"addob", "1"}, {"number", "202 203"}, {"user", "1"}});
    EXPECT_EQ(count_rows(outbounds), 3);
    auto lines = captured_log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The number 202 already exists under outbound table for \"40\" "
                        "<sip:40@d1.example.com>"),
              lines.end())
        << (lines.empty() ? "" : lines.back());
    // The administrator of domain 2 names an account of domain 1, so the count stays at three.
    post(level_domain, 2, 0, {{"addob", "1"}, {"number", "204"}, {"user", "1"}});
    EXPECT_EQ(count_rows(outbounds), 3);
}

}  // namespace web_actions_account_edit
}  // namespace
