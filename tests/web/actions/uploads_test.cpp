// Uploads and imports of the form post: files only inside the working
// directory, templates by level, plug-and-play values, address books.
#include "web/actions/uploads.h"

#include <filesystem>

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "web/actions/form_post.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_uploads {

using namespace web_test;

// Sends upload, template, plug-and-play and address book forms through post_file, each with a
// session of the wanted level, and then looks at the working directory or the tables. Domain 1
// gets a country and an area code because the address book import writes numbers in international
// form. TearDown empties the two tables that the tests fill in addition.
class uploads : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        register_large_tables();
        set_cell(domains, 1, "name", str("d1.example.com"), false, false);
        set_cell(domains, 1, "country_code", str("1"), false, false);
        set_cell(domains, 1, "area_code", str("978"), false, false);
    }
    void TearDown() override {
        for (table* t : {&adrbook, &pnp_parms})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    // Account 0 stands for a session without an account: the id variable is then left out and not
    // set to 0.
    void post(int level, int account,
              std::initializer_list<std::pair<const char*, const char*>> args) {
        http_connection& c = connect_client();
        http_session session;
        session.session_level = level;
        session.session_variables[str("domain")] = str("1");
        if (account) session.session_variables[str("id")] = str_from_int(account);
        // A new key per post, so that the level of an earlier session does not apply to this one.
        str key = str_format("s%d", ++n);
        session_map[key] = session;
        c.session_id = key;
        c.domain_id = 1;
        c.account_id = account;
        c.http_version = str("HTTP/1.1");
        for (auto& a : args)
            c.request_arguments[str(a.first)] = str(a.second);
        post_file(c, str("reg_index.htm"));
    }
    int n = 0;
};

TEST_F(uploads, files_stay_inside_the_working_directory) {
    std::filesystem::create_directories("inner");
    // The link gives a name that is neither absolute nor contains "..", yet ends up in /tmp.
    // Checking the text of the name alone would let it pass.
    std::filesystem::create_symlink("/tmp", "inner/out");
    // "sub/../../x.txt" goes down one step and up two, so it leaves the directory although it
    // starts inside it. For "sub/x.txt" the test makes no directory beforehand, so the upload has
    // to create sub itself.
    struct {
        const char* name;
        bool written;
    } cases[] = {{"../x.txt", false},
                 {"/tmp/korvane-upload-x.txt", false},
                 {"sub/../../x.txt", false},
                 {"inner/out/korvane-upload-y.txt", false},
                 {"sub/x.txt", true},
                 {"top.txt", true},
                 {"", false}};
    for (auto& k : cases) {
        post(level_administrator, 0, {{"upload", "1"}, {"name", k.name}, {"file", "data"}});
        // The empty name is sorted out first. A directory does not count as a written file.
        bool written =
            *k.name && std::filesystem::exists(k.name) && !std::filesystem::is_directory(k.name);
        EXPECT_EQ(written, k.written) << k.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/../x.txt"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/korvane-upload-y.txt"));
    EXPECT_EQ(read_whole("sub/x.txt"), "data");
    post(level_domain, 0, {{"upload", "1"}, {"name", "dom.txt"}, {"file", "data"}});
    EXPECT_FALSE(std::filesystem::exists("dom.txt")) << "administrators only";
}

TEST_F(uploads, templates_by_level_and_plug_and_play_values) {
    // The user's template is refused altogether; it is not stored as a personal page either.
    post(level_user, 5, {{"templates", "1"}, {"page", "x.htm"}, {"content", "user"}});
    EXPECT_EQ(count_rows(webpages), 0);
    post(level_domain, 0, {{"templates", "1"}, {"page", "x.htm"}, {"content", "one"}});
    // The same page posted again overwrites the content of the existing row instead of adding a
    // second one.
    post(level_domain, 0, {{"templates", "1"}, {"page", "x.htm"}, {"content", "two"}});
    ASSERT_EQ(count_rows(webpages), 1);
    int32_t row = first(webpages);
    // The post had a domain but no account, so the template is stored for the domain with the user
    // cell empty.
    EXPECT_EQ(text_of(get(webpages, row, "domain")), "1");
    EXPECT_EQ(text_of(get(webpages, row, "user")), "");
    EXPECT_EQ(text_of(get(webpages, row, "content")), "two");
    EXPECT_FALSE(str_is_empty(get(webpages, row, "timestamp")));

    set_cell(pnp_parms, 3, "name", str("ntp"), false, false);
    // Only arguments whose name matches an existing parameter row are stored. There is no row
    // called other, so that argument is dropped and no row is added.
    post(level_admin, 0, {{"savepnp", "1"}, {"ntp", "pool.example.com"}, {"other", "x"}});
    EXPECT_EQ(text_of(get(pnp_parms, 3, "value")), "pool.example.com");
    EXPECT_EQ(count_rows(pnp_parms), 1);
}

TEST_F(uploads, address_book_imports_shared_and_personal) {
    post(level_user, 5,
         {{"loadadrbook", "1"}, {"mode", "domain"}, {"csv", "Ann;Lee;5551234;*5;;"}});
    EXPECT_EQ(count_rows(adrbook), 0) << "a user does not change the domain's entries";
    // The same mode as above but from domain level. The text uses commas where the other imports
    // use semicolons, and both are read.
    post(level_domain, 0,
         {{"loadadrbook", "1"},
          {"mode", "domain"},
          {"csv",
           "first,last,number,speed,cmc,mobile\nAnn,,(978) 555-1234,*5,,978 555 0000\n"
           "Bob,,555-9999,5,,\n,,1234567,,,\nCy,Fox,,,,\n"}});
    // Ten digits get the country code in front: (978) 555-1234 becomes +19785551234.
    int32_t ann = find_row(adrbook, str("number"), str("+19785551234"));
    ASSERT_NE(ann, 0);
    // The number as typed is kept next to the converted one, which is used for the search.
    EXPECT_EQ(text_of(get(adrbook, ann, "display_number")), "(978) 555-1234");
    EXPECT_EQ(text_of(get(adrbook, ann, "mobile")), "+19785550000");
    EXPECT_EQ(text_of(get(adrbook, ann, "speed")), "*5");
    // Seven digits get the country code only, without area code 978: 555-9999 becomes +15559999.
    int32_t bob = find_row(adrbook, str("number"), str("+15559999"));
    ASSERT_NE(bob, 0);
    // Ann's *5 was kept, while Bob's plain 5 leaves the cell empty.
    EXPECT_EQ(text_of(get(adrbook, bob, "speed")), "");
    // The text has five lines, and three of them become rows, Ann's and Bob's among them.
    EXPECT_EQ(count_rows(adrbook), 3) << "the header line reads as an entry without a number";

    // Without a mode argument the entry becomes a personal one of the session's account.
    post(level_user, 5, {{"loadadrbook", "1"}, {"csv", "Own;One;201;*5;"}});
    int32_t own = find_row(adrbook, str("user"), str("5"));
    ASSERT_NE(own, 0);
    EXPECT_EQ(text_of(get(adrbook, own, "speed")), "") << "the domain's entry holds *5";
    // An empty text with clear set only deletes, and it reaches no further than the personal
    // entries of account 5: Ann's shared entry is still there.
    post(level_user, 5, {{"loadadrbook", "1"}, {"clear", "true"}, {"csv", ""}});
    EXPECT_EQ(find_row(adrbook, str("user"), str("5")), 0);
    EXPECT_NE(find_row(adrbook, str("number"), str("+19785551234")), 0);
}

}  // namespace web_actions_uploads
}  // namespace
