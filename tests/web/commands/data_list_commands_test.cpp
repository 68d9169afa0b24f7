// Selection and data lists: option lists with escaped texts, the fixed
// lists, memory classes, numbers that begin with "+", and the address list
// as rows and as JSON.
#include "base/format.h"
#include "base/memory_stats.h"
#include "base/time_values.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_data_list_commands {

using namespace page_test;

// Renders the selection and data list commands against rows that each test writes at fixed
// numbers, so the expected HTML and JSON can be spelled out. The option lists are read by a
// logged-in user's account, the number, memory and address lists by an administrator. The checks
// are on order, escaping and what an empty list gives.
class data_list_commands : public page_fixture {};

TEST_F(data_list_commands, option_lists) {
    set_cell(domains, 1, "name", str("pbx.example.com"), false, false);
    set_cell(users, 10, "domain", str("1"), false, false);
    set_cell(users, 10, "type", str("extensions"), false, false);
    set_cell(users, 10, "id", str("5"), false, false);
    // Holds the account number 30, not the srvflags row 3. The option carries the same number, and
    // this cell is what makes it the selected one.
    set_cell(extensions, 5, "dial_plan", str("30"), false, false);
    // Stored out of order on purpose. The list sorts them as text, which puts 10 between 1 and 2.
    set_cell(extensions, 5, "personal_greetings", str("2 10 1"), false, false);
    set_cell(extensions, 5, "name_use", str("false"), false, false);
    set_cell(users, 30, "domain", str("1"), false, false);
    set_cell(users, 30, "type", str("srvflags"), false, false);
    set_cell(users, 30, "id", str("3"), false, false);
    set_cell(srvflags, 3, "display", str("Night <b>"), false, false);
    log_in(level_user, 1, 10);
    std::string flags = render("{ssi list_flags dial_plan none other pick}");
    EXPECT_NE(flags.find("<option value=\"30\" selected=\"selected\">Night &lt;b&gt;</option>"),
              std::string::npos)
        << flags;
    std::string greetings = render("{ssi list_greetings g}");
    // The closing quote belongs to the search, as "1" without it would also match the option for
    // 10.
    EXPECT_LT(greetings.find("value=\"1\""), greetings.find("value=\"10\""));
    EXPECT_LT(greetings.find("value=\"10\""), greetings.find("value=\"2\""));
    EXPECT_NE(greetings.find("<option value=\"9\" selected=\"selected\">"), std::string::npos);
    std::string tables = render("{ssi list_tables}");
    size_t options = 0;
    // Searching on from one character behind each match counts every option once.
    for (size_t at = tables.find("<option"); at != std::string::npos;
         at = tables.find("<option", at + 1))
        options++;
    EXPECT_EQ(options, 9u);
    // The command writes bare options, and the select element around them is left to the page.
    EXPECT_EQ(tables.find("<select"), std::string::npos);
    EXPECT_EQ(render("{ssi json_dialplans}"), "[]");
}

TEST_F(data_list_commands, administrator_lists) {
    // The names sort against the row numbers, which tells an order by name from one by row.
    set_cell(domains, 1, "name", str("b.example.com"), false, false);
    set_cell(domains, 2, "name", str("a.example.com"), false, false);
    int alias = 1;
    // The list is sorted by domain name and then by number, so +4940 of a.example.com comes first
    // and +1200 goes before +4930. The number 40 has no plus sign and is left out. The first
    // column counts the lines and is no account number.
    for (auto [account, domain, number] :
         {std::tuple{10, 1, "+4930"}, {11, 2, "+4940"}, {12, 1, "+1200"}, {13, 1, "40"}}) {
        set_cell(users, account, "domain", str_from_int(domain), false, false);
        // Account and alias point at each other, so both rows need the matching number.
        set_cell(users, account, "alias", str_from_int(alias), false, false);
        set_cell(user_alias, alias, "user", str_from_int(account), false, false);
        set_cell(user_alias, alias, "domain", str_from_int(domain), false, false);
        set_cell(user_alias, alias, "name", str(number), false, false);
        alias++;
    }
    log_in(level_admin);
    std::string numbers = render("{ssi did_list}");
    EXPECT_EQ(numbers,
              "<tr><td>1</td><td>+4940</td><td>a.example.com</td><td>+4940</td></tr>\r\n"
              "<tr><td>2</td><td>+1200</td><td>b.example.com</td><td>+1200</td></tr>\r\n"
              "<tr><td>3</td><td>+4930</td><td>b.example.com</td><td>+4930</td></tr>\r\n");
    // The block count moves with the pool while the page is built; the
    // class's size figure does not.
    int size = 0, blocks = 0;
    // Index 2 here is the class that the page calls 3: the function counts from zero, the page
    // from one.
    get_buffer_count(2, size, blocks);
    std::string buckets = render("{ssi buckets 3 3}");
    // rfind with position 0 matches at the very start only, so this compares the beginning of the
    // output and leaves the block count open.
    EXPECT_EQ(
        buckets.rfind("<tr class=\"cText\"><td>3</td><td>" + std::to_string(size) + "</td><td>", 0),
        0u)
        << buckets;
    EXPECT_NE(buckets.find("<td>4</td><td>other</td>"), std::string::npos) << buckets;
}

TEST_F(data_list_commands, address_list) {
    set("blacklist_expires", "3600");
    uint64_t now = time_ms_now() / 1000;
    struct {
        const char* adr;
        const char* mask;
        const char* reason;
        // The quotes and the script tag would break out of an attribute, an element or a script
        // block if a list printed them raw.
        const char* comment;
        std::string expires;
    } rows[] = {
        {"10.0.0.0", "24", "too many <tries>", "", ""},
        {"192.0.2.1", "8", "", "", ""},
        {"198.51.100.7", "128", "flood", "\"'><script>window.x=1</script>", ""},
        {"203.0.113.9", "32", "", "", std::to_string(now - 3610) + ".000"},
    };
    // Rows count from 1, so the link with "da=1" below belongs to 10.0.0.0.
    int id = 1;
    for (auto& r : rows) {
        set_cell(accesslist, id, "adr", str(r.adr), false, false);
        set_cell(accesslist, id, "mask", str(r.mask), false, false);
        set_cell(accesslist, id, "type", str("black"), false, false);
        set_cell(accesslist, id, "reason", str(r.reason), false, false);
        set_cell(accesslist, id, "comment", str(r.comment), false, false);
        set_cell(accesslist, id, "expires", str(r.expires.c_str()), false, false);
        id++;
    }
    log_in(level_admin);
    std::string html = render("{ssi list_access}", "reg_acl.htm");
    size_t m128 = html.find("198.51.100.7/128"), m24 = html.find("10.0.0.0/24"),
           m8 = html.find("192.0.2.1/8");
    // The page order is rows 2, 3, 1, which is neither the order they were written in nor that of
    // their mask lengths.
    EXPECT_LT(m8, m128);
    EXPECT_LT(m128, m24);
    EXPECT_NE(html.find(" [&quot;&apos;&gt;&lt;script&gt;window.x=1&lt;/script&gt;]"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find(" (too many &lt;tries&gt;)"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"reg_acl.htm?da=1\">"), std::string::npos);
    std::string json = render("{ssi json_access}");
    EXPECT_NE(json.find("\"expires\":-10}"), std::string::npos) << json;
    EXPECT_EQ(json.find("</script>"), std::string::npos) << json;
    EXPECT_NE(json.find("\\u003C/script\\u003E"), std::string::npos) << json;
    for (table* t : {&accesslist})
        drop_all_rows(*t);
    // An empty table still gives a valid JSON array, which a script can read without a special
    // case.
    EXPECT_EQ(render("{ssi json_access}"), "[]");
}

}  // namespace web_commands_data_list_commands
}  // namespace
