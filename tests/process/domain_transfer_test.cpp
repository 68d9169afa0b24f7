// Domain export and import: a domain moved into another domain keeps its
// accounts, secrets (enciphered again with the target's key), files and
// references by name; the import takes only the columns an export writes,
// drops file numbers it cannot resolve and reports archives it cannot read.
#include "process/domain_transfer.h"

#include <gtest/gtest.h>

#include "process/tar_archive.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/process/tar_chunks.h"
#include "tests/store/scratch_dir.h"
#include "tests/store/table_cells.h"

namespace {
namespace process_domain_transfer {

// Builds a small domain in real tables and files, exports it, and imports it into an empty second
// domain of the same store. add_row makes and writes the rows for that; the fixture links them
// into one extension with a dial plan, trunk, alias and recordings. Because source and target
// share the tables, an imported reference that kept its old number would point into the source
// domain, so the tests compare with the rows newly made for the target.
int32_t add_row(table& t, std::initializer_list<std::pair<const char*, const char*>> cells) {
    int32_t id = new_row(t, true);
    for (auto& [column, value] : cells)
        set_cell(t, id, column, str(value), false, false);
    write_row(t, id, true);
    return id;
}


// The source must be the first domain row: the cells below name it as "1". The target has nothing
// but its name.
struct DomainTransfer : ::testing::Test {
    scratch_dir dir;
    int32_t source = 0, target = 0, extension_account = 0;

    void SetUp() override {
        ctrl_load_registry();
        register_tables();
        start_log_capture();
        source = add_row(domains, {{"name", "a.example"}});
        target = add_row(domains, {{"name", "b.example"}});
        int32_t plan = add_row(dial_plan, {{"name", "Standard"}, {"domain", "1"}});
        int32_t trunk = add_row(trunks, {{"name", "carrier"}, {"domain", "1"}, {"status", "200"}});
        // The texts behind these c_str() pointers are temporaries that live to the end of the
        // statement, which is long enough because add_row stores the values before it returns.
        add_row(dial_plan_entry, {{"id", text_of(str_from_int(plan)).c_str()},
                                  {"trunk", text_of(str_from_int(trunk)).c_str()},
                                  {"pattern", "*"}});
        // The < and & in the password test the XML escaping, and the greetings "1 2" stand for the
        // two personal files written below.
        int32_t typed = add_row(extensions, {{"password", "pa<ss&word"}, {"mb_pin", "4711"},
                                             {"dnd", "true"}, {"personal_greetings", "1 2"},
                                             {"name_use", "true"}});
        extension_account = add_row(users, {{"domain", "1"}, {"type", "extensions"},
                                            {"id", text_of(str_from_int(typed)).c_str()},
                                            {"dial_plan", text_of(str_from_int(plan)).c_str()}});
        int32_t alias = add_row(user_alias, {{"user", text_of(str_from_int(extension_account)).c_str()},
                                             {"domain", "1"}, {"name", "41"}});
        // Account and alias refer to each other, so one link has to wait until both rows exist.
        set_cell(users, extension_account, "alias", str_from_int(alias), true, false);
        std::string a = std::to_string(extension_account);
        write_whole("recordings/name" + a + ".wav", "NAME");
        write_whole("recordings/personal" + a + "-1.wav", "G1");
        write_whole("recordings/personal" + a + "-2.wav", "G2");
        // The greeting in use is the second one, which lets the tests tell it from the first after
        // renumbering.
        set_cell(extensions, typed, "personal",
                 str(("recordings/personal" + a + "-2.wav").c_str()), true, false);
    }

    // The export comes as a list of chunks; the import takes one string, so they are joined.
    str exported() {
        std::list<str> out;
        EXPECT_TRUE(export_domain(source, out));
        return joined(out);
    }
};

TEST_F(DomainTransfer, ExportWritesSecretsInClearAndNamesForIds) {
    std::vector<str> attached;
    std::string document = text_of(export_domain_document(source, attached));
    // rfind with position 0 looks at the start alone, so this checks how the document begins.
    EXPECT_EQ(document.rfind("<?xml version=\"1.0\"?>\r\n<domain><domains>", 0), 0u) << document;
    EXPECT_NE(document.find("<password>pa&lt;ss&amp;word</password>"), std::string::npos);
    EXPECT_NE(document.find("<mb_pin>4711</mb_pin>"), std::string::npos);
    // dnd and the trunk's status are set in the source but are not among the exported columns.
    EXPECT_EQ(document.find("<dnd>"), std::string::npos);
    EXPECT_NE(document.find("<dial_plan>Standard</dial_plan>"), std::string::npos);
    EXPECT_NE(document.find("<trunk>carrier</trunk>"), std::string::npos);
    EXPECT_EQ(document.find("<status>"), std::string::npos);
    // The main name goes out as text, since the alias row's number means nothing in another
    // domain.
    EXPECT_NE(document.find("<primary>41</primary>"), std::string::npos);
    // Files are numbered from 1 in the order they are attached: the name recording is 1 and the
    // two greetings are 2 and 3. So "1 2" becomes "2 3", and the greeting in use, a path in the
    // source, becomes 3.
    EXPECT_NE(document.find("<personal_greetings>2 3</personal_greetings>"), std::string::npos);
    EXPECT_NE(document.find("<personal>3</personal>"), std::string::npos);
    ASSERT_EQ(attached.size(), 3u);
    EXPECT_EQ(text_of(attached[0]), "NAME");
    // The notice depends on there being secrets to export: the target has no accounts and gets an
    // empty one.
    EXPECT_FALSE(str_is_empty(domain_export_secrets_notice(source)));
    EXPECT_TRUE(str_is_empty(domain_export_secrets_notice(target)));
}

TEST_F(DomainTransfer, ImportMovesTheDomainAndEnciphersWithTheTargetKey) {
    str archive = exported();
    ASSERT_TRUE(import_domain(target, archive));
    // This is the alias row, found by its name in the target; from there the path leads to the
    // users row and on to the extension's own row.
    int32_t account = find_row(user_alias, str("domain"), str_from_int(target), str("name"), str("41"));
    ASSERT_NE(account, 0);
    int32_t user = str_to_int(get(user_alias, account, "user"));
    int32_t typed = str_to_int(get(users, user, "id"));
    // cell gives the password in clear, so this shows that the value was enciphered with a key
    // that can open it again.
    EXPECT_EQ(cell(extensions, typed, "password"), "pa<ss&word");
    EXPECT_EQ(cell(extensions, typed, "mb_pin"), "4711");
    EXPECT_EQ(cell(extensions, typed, "dnd"), "");
    // The row file holds the secrets enciphered, not in clear.
    std::string file = read_whole("extensions/" + std::to_string(typed) + ".xml");
    EXPECT_EQ(file.find("4711"), std::string::npos) << file;
    EXPECT_NE(file.find("encrypted=\"true\""), std::string::npos);
    // The recordings carry the new account number in their names, and the path in the personal
    // cell must follow it.
    std::string u = std::to_string(user);
    EXPECT_EQ(read_whole("recordings/name" + u + ".wav"), "NAME");
    EXPECT_EQ(read_whole("recordings/personal" + u + "-2.wav"), "G2");
    EXPECT_EQ(cell(extensions, typed, "personal"), "recordings/personal" + u + "-2.wav");
    // The plan and trunk are looked up within the target, so a reference still aimed at the
    // source's rows would fail here.
    int32_t plan = find_row(dial_plan, str("domain"), str_from_int(target));
    EXPECT_EQ(cell(users, user, "dial_plan"), std::to_string(plan));
    int32_t trunk = find_row(trunks, str("domain"), str_from_int(target));
    int32_t entry = find_row(dial_plan_entry, str("id"), str_from_int(plan));
    EXPECT_EQ(cell(dial_plan_entry, entry, "trunk"), std::to_string(trunk));
    // The document also holds the source's domain row, but its name must not replace the target's.
    EXPECT_EQ(cell(domains, target, "name"), "b.example");
    // A second import skips the accounts, whose names are taken.
    restart_log_capture();
    EXPECT_TRUE(import_domain(target, archive));
    // One user, not two: the name 41 belongs to the account of the first import.
    EXPECT_EQ(count(users, str("domain"), str_from_int(target)), 1);
}

TEST_F(DomainTransfer, ImportKeepsOnlyExportedColumnsAndResolvableFiles) {
    // Built by hand, as no export would write these cells: a raw id, alias and user number, a
    // trunk status, and file number 12 in an archive without recordings.
    tar_archive a;
    a.add_file(str("domain.xml"),
               str("<?xml version=\"1.0\"?>\r\n<domain>"
                   "<users><type>ivrnodes</type><domain>1</domain><id>999</id><alias>7</alias>"
                   "<primary>ivr</primary><body><wavfile>12</wavfile><display>IVR</display></body></users>"
                   "<adrbook><user>1</user><domain>1</domain><name>Ann</name></adrbook>"
                   "<trunks><name>t2</name><domain>1</domain><status>200</status></trunks>"
                   "</domain>"));
    std::list<str> out;
    a.finish(out);
    ASSERT_TRUE(import_domain(target, joined(out)));
    int32_t user = find_row(user_alias, str("domain"), str_from_int(target), str("name"), str("ivr"));
    int32_t account = str_to_int(get(user_alias, user, "user"));
    // The domain "1" in the document is replaced by the target, and the row in ivrnodes is a new
    // one, not 999.
    EXPECT_EQ(cell(users, account, "domain"), std::to_string(target));
    EXPECT_NE(cell(users, account, "id"), "999");
    int32_t typed = str_to_int(get(users, account, "id"));
    // A file number that leads nowhere leaves the cell empty, while the cell beside it is still
    // taken.
    EXPECT_EQ(cell(ivrnodes, typed, "wavfile"), "");
    EXPECT_EQ(cell(ivrnodes, typed, "display"), "IVR");
    int32_t book = find_row(adrbook, str("name"), str("Ann"));
    EXPECT_EQ(cell(adrbook, book, "domain"), std::to_string(target));
    // A kept "1" would tie Ann to whichever account already has that number in this store.
    EXPECT_EQ(cell(adrbook, book, "user"), "");
    int32_t trunk = find_row(trunks, str("name"), str("t2"));
    EXPECT_EQ(cell(trunks, trunk, "domain"), std::to_string(target));
    EXPECT_EQ(cell(trunks, trunk, "status"), "");
}

TEST_F(DomainTransfer, UnreadableArchivesAreReportedAndChangeNothing) {
    int users_before = count_rows(users);
    str archive = exported();
    // The first case is longer than one 512-byte tar block, so it fails on content and not on
    // length. The second ends inside the second block. The third is two blocks of zeros, tar's end
    // mark: a readable archive with nothing in it, hence the other message.
    struct {
        str data;
        const char* log;
    } cases[] = {
        {str("not a tar file at all, but long enough") + str_repeat('x', 600), "cannot be read"},
        {str_left(archive, 700), "cannot be read"},
        {str_repeat('\0', 1024), "holds no domain document"},
    };
    for (auto& c : cases) {
        // Started afresh for each case, so that the message of an earlier one cannot satisfy the
        // check.
        restart_log_capture();
        EXPECT_FALSE(import_domain(target, c.data)) << c.log;
        EXPECT_NE(captured_log().find(c.log), std::string::npos) << captured_log();
    }
    EXPECT_EQ(count_rows(users), users_before);
    // The archive is good here; it is the target, a domain row that does not exist, that makes the
    // import fail.
    EXPECT_FALSE(import_domain(77, archive));
}

}  // namespace process_domain_transfer
}  // namespace
