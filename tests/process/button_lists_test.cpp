// Default button lists from "buttons.xml": parsing rules and the lists each
// domain gets once.
#include "process/button_lists.h"

#include <gtest/gtest.h>

#include "calls/buttons/button_lists.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/paths.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_button_lists {

// Each oddity tests one rule: a key outside any device, a device named twice, an escaped
// parameter, a key with two numbers, and a device with an empty name.
const char* const file =
    "<?xml version=\"1.0\"?><buttons><key><n>9</n></key>"
    "<device><name>phone-a</name><key><n>1</n><t>line</t><p>x</p><l>L1</l></key></device>"
    "<device><name>phone-b</name><key><n>1</n><t>blf</t><p>&lt;41&gt;</p></key>"
    "<key><n>2</n><n>3</n><t>speed</t><l>Two</l></key></device>"
    "<device><name></name><key><n>5</n></key></device>"
    "<device><name>phone-a</name><key><n>7</n><t>park</t></key></device></buttons>";

TEST(ButtonLists, ParsingRules) {
    button_definitions d;
    parse_buttons_xml(str(file), d);
    // Only phone-a and phone-b remain: the key outside a device and the nameless device give no
    // list.
    ASSERT_EQ(d.size(), 2u);
    ASSERT_EQ(d[str("phone-a")].size(), 1u);
    // The later phone-a replaces the earlier one instead of adding to it, so key 7 is left and key
    // 1 is gone.
    EXPECT_EQ(text_of(d[str("phone-a")][0].number), "7");
    auto& b = d[str("phone-b")];
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(text_of(b[0].parameter), "<41>");
    EXPECT_EQ(text_of(b[0].label), "");
    // Of the two numbers 2 and 3 in one key, the last counts.
    EXPECT_EQ(text_of(b[1].number), "3");
    // Another root element yields nothing, and parsing clears what the map held before: the two
    // lists from above are gone.
    parse_buttons_xml(str("<other><device><name>x</name></device></other>"), d);
    EXPECT_TRUE(d.empty());
}

TEST(ButtonLists, EachDomainGetsMissingListsOnce) {
    scratch_dir dir;
    ctrl_load_registry();
    register_tables();
    int32_t d1 = new_row(domains, true), d2 = new_row(domains, true);
    // The first domain already owns a phone-a list without keys, as if someone had emptied it.
    int32_t edited = new_row(button_lists, true);
    set_cell(button_lists, edited, "name", str("phone-a"), false, false);
    set_cell(button_lists, edited, "domain", str_from_int(d1), true, false);
    button_definitions d;
    parse_buttons_xml(str(file), d);
    // The second round must add nothing, since by then both names exist in both domains.
    for (int round = 0; round < 2; round++)
        for (int32_t domain : {d1, d2})
            add_default_button_lists(domain, d);
    // The first domain has its own phone-a plus the added phone-b, the second has both added.
    // Without the check for existing names, two rounds would leave 5 and 4 lists.
    EXPECT_EQ(count(button_lists, str("domain"), str_from_int(d1)), 2);
    EXPECT_EQ(count(button_lists, str("domain"), str_from_int(d2)), 2);
    // A list that exists is left as it is: it does not receive key 7 of the default phone-a.
    EXPECT_EQ(count(buttons, str("profile"), str_from_int(edited)), 0);
    int32_t list = find_row(button_lists, str("domain"), str_from_int(d2), str("name"), str("phone-b"));
    // Keys point to their list through the profile column, which holds the list's row number. The
    // set is ordered by row number, so its first entry is the blf key and its last the one
    // labelled "Two".
    row_id_set keys = select_rows(buttons, str("profile"), str_from_int(list));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(text_of(get(buttons, *keys.begin(), "type")), "blf");
    EXPECT_EQ(text_of(get(buttons, *keys.rbegin(), "label")), "Two");
    EXPECT_TRUE(exists("buttons/" + std::to_string(*keys.begin()) + ".xml"));
}

// The lists of the test fixture give the records a phone of a new domain
// receives: keys without a record left out, a list of them only sends none.
TEST(ButtonLists, FixtureListsGiveTheirRecords) {
    std::ifstream in(std::string(source_dir()) + "/tests/calls/buttons/buttons.xml");
    std::stringstream content;
    content << in.rdbuf();
    str fixture(content.str().c_str());
    // A file that could not be opened reads as empty text, so this stops the test before the
    // parser's result is blamed.
    ASSERT_FALSE(str_is_empty(fixture));
    scratch_dir dir;
    ctrl_load_registry();
    register_tables();
    int32_t domain = new_row(domains, true);
    button_definitions d;
    parse_buttons_xml(fixture, d);
    add_default_button_lists(domain, d);
    // Joins the records of a list's keys in ascending row order, which is the order in which they
    // were added.
    auto records = [&](const char* name) {
        int32_t list =
            find_row(button_lists, str("domain"), str_from_int(domain), str("name"), str(name));
        std::string out;
        for (int32_t key : select_rows(buttons, str("profile"), str_from_int(list)))
            out += text_of(format_button_state(key, 0));
        return out;
    };
    // Key 4 is missing because it has no record, while keys 2 and 3 still send their bare number.
    // An empty line ends each record.
    EXPECT_EQ(records("Desk"), "k=1\r\nn=100\r\na=invite\r\nl=100\r\n\r\nk=2\r\n\r\nk=3\r\n\r\n"
                               "k=5\r\nl=Line 1\r\n\r\n");
    EXPECT_EQ(records("Empty"), "");
}

}  // namespace process_button_lists
}  // namespace
