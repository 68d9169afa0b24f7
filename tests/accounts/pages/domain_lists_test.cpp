// The domain lists: the table's rows per name with counts taken once per
// domain, the totals, the JSON with its counts, and the select of the other
// domains; names that hold markup are shown as text.
#include "accounts/pages/domain_lists.h"

#include <gtest/gtest.h>

#include "../account_fixture.h"
#include "accounts/pages/admin_lists.h"
#include "accounts/registrations.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "store/row_query.h"
#include "store/table_loading.h"
#include "support/hex.h"

namespace {
namespace accounts_pages_domain_lists {

// The fixture loads the tables before each test and gives the tests two helpers: one writes
// registration rows that are live or already expired, the other counts pieces of the rendered
// HTML.
class domain_lists : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so every test has its own store
    // object, constructed before SetUp runs.
    account_store store;

    void SetUp() override {
        // The tables are registered first, then read until large_tables_loaded agrees, so the test
        // bodies do not start on half-loaded tables.
        register_large_tables();
        while (!large_tables_loaded())
            read_tables_delayed();
    }
    // The expiry is given relative to now: 60 writes a time 60000000000 ns ahead, and -60 writes
    // one already past. An empty event makes the row a binding; a named event such as "dialog"
    // makes it a subscription, which the table does not count.
    void add_registration(int domain, int account, int64_t seconds_left, const char* event = "") {
        int32_t reg = new_row(registrations, false);
        set_cell(registrations, reg, "domain", str_from_int(domain), false, false);
        set_cell(registrations, reg, "tuser", str_from_int(account), false, false);
        set_cell(registrations, reg, "event", str(event), false, false);
        // As the registrar writes it: the monotonic clock in hexadecimal.
        set_cell(registrations, reg, "date",
                 time_ns_to_hex(time_ns(int64_t(time_ns_now()) + seconds_left * 1000000000)),
                 false, false);
    }
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    static size_t occurrences(const std::string& text, const std::string& piece) {
        size_t n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            n++;
        return n;
    }
};

TEST_F(domain_lists, no_domains) {
    // Without domains the table is not empty: it still ends with the blank row and a totals row of
    // zeros.
    EXPECT_EQ(text_of(format_domain_table_rows(str("a.htm"), str("b.htm"), str("Total"))),
              text_of(format_domain_totals(0, 0, 0, str("Total"))));
    EXPECT_EQ(text_of(format_domains_json()), "[]");
    // With nothing to choose from, the whole select element is left out, not just its options.
    EXPECT_EQ(text_of(format_other_domains_select(str("a.htm"), 0)), "");
}

TEST_F(domain_lists, totals_rows) {
    // A row of six blank cells separates the totals from the names above it, and
    // format_domain_totals writes both rows.
    const std::string blank =
        "<tr class=\"cText\"><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td>"
        "<td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>";
    // The label is escaped as text with decimal entities, so "<b>" must come out as "&#60;b&#62;";
    // an empty label leaves an empty cell.
    const struct {
        const char* label;
        const char* cell;
    } cases[] = {{"Total", "Total"}, {"", ""}, {"<b>", "&#60;b&#62;"}};
    for (auto& c : cases) {
        // The three figures differ, so a swapped argument would show up in the wrong cell: 2
        // domains, 5 accounts, 3 registrations.
        std::string cells = std::string("<td class=\"cStatusText\">&nbsp;</td>") +
                            "<td class=\"cStatusText\">" + c.cell + "</td>" +
                            "<td class=\"cStatusText\">2</td><td class=\"cStatusText\">5</td>"
                            "<td class=\"cStatusText\">3</td><td class=\"cStatusText\">&nbsp;</td>";
        EXPECT_EQ(text_of(format_domain_totals(2, 5, 3, str(c.label))),
                  blank + "<tr class=\"cText\">" + cells + "</tr>")
            << c.label;
    }
}

// The first domain has three names, three accounts and five registration rows. In the table only
// 40 and 41 count as accounts, and only their two live bindings as registrations, so each of its
// rows shows 2 and 2.
TEST_F(domain_lists, table_counts_a_domain_once_over_its_names) {
    // The names are separated by spaces. The first is the primary name, which the links and the
    // JSON "name" show; the JSON "alias" list holds all three, the primary included.
    int main = make_domain("pbx.example.com ex.test zz.test");
    int other = make_domain("other.test");
    int a40 = make_account(main, "40", "extensions");
    int a41 = make_account(main, "41", "extensions");
    int a42 = make_account(main, "42", "extensions");
    make_account(other, "50", "extensions");
    // A disabled account leaves the table's count but stays in the JSON, which still reports 3
    // accounts for this domain.
    set_cell(users, a42, "disabled", str("true"), false, false);
    add_registration(main, a40, 60);
    add_registration(main, a41, 60);
    add_registration(main, a41, -60);           // expired
    add_registration(main, a40, 60, "dialog");  // a subscription, not a binding
    add_registration(main, a42, 60);            // disabled account

    std::string rows =
        text_of(format_domain_table_rows(str("reg_domains.htm"), str("reg_domain.htm"), str("Total")));
    // Three names of the first domain, one of the second, in name order.
    EXPECT_EQ(occurrences(rows, "<tr>"), 4u) << rows;
    // find gives npos for a missing name, and npos is larger than any position. The chain of
    // comparisons together with the last check on zz therefore proves that all four names are
    // present as well as in order.
    size_t ex = rows.find("<td>ex.test</td>"), other_at = rows.find("<td>other.test</td>"),
           primary = rows.find("<td>pbx.example.com</td>"), zz = rows.find("<td>zz.test</td>");
    EXPECT_LT(ex, other_at);
    EXPECT_LT(other_at, primary);
    EXPECT_LT(primary, zz);
    EXPECT_NE(zz, std::string::npos);
    // This is the part of a row after its name cell. It is the same for all three names of the
    // domain: the link shows the primary name and carries the domain's id, whichever alias the row
    // is for.
    std::string main_cells =
        text_of(str_format("<td><a href=\"reg_domains.htm?gotodomain=%d\">pbx.example.com</a>"
                     "</td><td>2</td><td>2</td><td align=center><a "
                     "href=\"reg_domain.htm?domainedit=%d\"><img "
                     "src=\"img/edit.gif\"></a></td></tr>\r\n",
                     main, main));
    EXPECT_EQ(occurrences(rows, main_cells), 3u) << rows;
    // Each name's checkbox carries its own alias row.
    for (int32_t alias : select_rows(domain_alias, str("domain"), str_from_int(main)))
        EXPECT_NE(rows.find(text_of(str_format("name=domain_%d /", int(alias)))), std::string::npos);
    // The totals add each domain once: 2 domains, 2 + 1 = 3 accounts and 2 + 0 = 2 registrations.
    // Adding up the four rows instead would give 7 accounts and 6 registrations.
    std::string totals = text_of(format_domain_totals(2, 3, 2, str("Total")));
    // The subtraction below is unsigned, so a shorter text would wrap around and make substr
    // throw; the assertion stops the test first.
    ASSERT_GE(rows.size(), totals.size());
    EXPECT_EQ(rows.substr(rows.size() - totals.size()), totals);

    std::string json = text_of(format_domains_json());
    // The JSON has one object per domain, not per name, here in the order the domains were made.
    // Its figures are wider than the table's: the disabled account is included, and 4 of the five
    // registration rows are counted where the table counts 2.
    EXPECT_EQ(json, text_of(str_format(
                        "[{\"id\":%d,\"name\":\"pbx.example.com\",\"alias\":[\"pbx.example.com\","
                        "\"ex.test\",\"zz.test\"],\"country\":\"\",\"extensions\":3,\"accounts\":3,"
                        "\"registrations\":4},{\"id\":%d,\"name\":\"other.test\",\"alias\":"
                        "[\"other.test\"],\"country\":\"\",\"extensions\":1,\"accounts\":1,"
                        "\"registrations\":0}]",
                        main, other)));
}

TEST_F(domain_lists, names_with_markup_are_text) {
    // The probe holds both kinds of quote, a closing bracket and a script element, so it would
    // break out of an attribute, a cell or a script block if any of them were written unescaped.
    const char* probe = "\"'><script>window.x=1</script>";
    int d = make_domain("x.test");
    // The alias and the country code are written straight into the rows, so the formatters get the
    // probe exactly as it stands.
    int32_t alias = new_row(domain_alias, false);
    set_cell(domain_alias, alias, "domain", str_from_int(d), false, false);
    set_cell(domain_alias, alias, "name", str(probe), false, false);
    set_cell(domains, d, "country_code", str(probe), false, false);
    // The page name and the totals label carry markup as well, because the formatter must escape
    // its arguments just like the stored names.
    std::string rows = text_of(format_domain_table_rows(str("p\".htm"), str("e.htm"), str("<i>")));
    EXPECT_EQ(rows.find("<script>"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("<i>"), std::string::npos) << rows;
    EXPECT_NE(rows.find("&#60;script&#62;"), std::string::npos) << rows;
    EXPECT_NE(rows.find("href=\"p&#34;.htm?gotodomain="), std::string::npos) << rows;
    // The page gets the JSON through json_for_page.
    std::string json = text_of(format_domains_json());
    // As JSON only the double quote needs a backslash, so "</script>" is still there in plain
    // form. This text must not be put into a script block as it is; json_for_page does that second
    // step, checked next.
    EXPECT_NE(json.find(R"("\"'><script>window.x=1</script>")"), std::string::npos) << json;
    EXPECT_EQ(text_of(json_for_page(str(json.c_str()))).find("</script>"), std::string::npos);
}

TEST_F(domain_lists, other_domains_select) {
    // The second name of this domain never appears among the expected options: the select has one
    // option per domain, not one per alias.
    int first_domain = make_domain("b.test b-alias.test");
    std::string select_head =
        "<select class=\"cCombo\" onchange=\"location = "
        "this.options[this.selectedIndex].value;\"><option>Other Domains "
        "</option>";
    // A single domain gives no select at all, even when the current id is 0 and so matches no
    // domain.
    EXPECT_EQ(text_of(format_other_domains_select(str("reg_domains.htm"), 0)), "");
    EXPECT_EQ(text_of(format_other_domains_select(str("reg_domains.htm"), first_domain)), "");
    int second = make_domain("a.test");
    // A name that no form takes, written straight into the rows.
    set_cell(domains, second, "name", str("a<x>.test"), false, false);
    // The name is kept in the domain row and in its alias row, so both are changed to stay in
    // step.
    set_cell(domain_alias, first_where(domain_alias, str("domain"), str_from_int(second)), "name",
             str("a<x>.test"), false, false);
    std::string option_b = text_of(str_format(
        "<option value=\"reg_domains.htm?gotodomain=%d\">b.test</option>\r\n", first_domain));
    std::string option_a = text_of(str_format(
        "<option value=\"reg_domains.htm?gotodomain=%d\">a&#60;x&#62;.test</option>\r\n", second));
    // The current domain is left out of its own list. With 0 nothing is left out, and "a<x>.test"
    // comes first although its domain was made later, since the options are in name order.
    const struct {
        int current;
        std::string options;
    } cases[] = {
        {first_domain, option_a},
        {second, option_b},
        {0, option_a + option_b},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(format_other_domains_select(str("reg_domains.htm"), c.current)),
                  select_head + c.options + "</select>")
            << c.current;
}

}  // namespace accounts_pages_domain_lists
}  // namespace

namespace {
namespace accounts_pages_domain_lists {

// The kept counts follow every change of the accounts and bindings and the
// expiry of a counted binding, without a change of any table.
TEST_F(domain_lists, kept_counts_follow_changes_and_expiry) {
    // Every step below reads the kept counts again after one change, so a count that was not
    // refreshed fails at the step that caused it.
    int domain = make_domain("kept.test");
    int a40 = make_account(domain, "40", "extensions");
    int a41 = make_account(domain, "41", "extensions");
    // Gives the pair of accounts and registered accounts. A domain without an entry in the kept
    // counts reads as 0 and 0.
    auto figures = [&] {
        auto found = cached_domain_accounts().find(domain);
        return found == cached_domain_accounts().end()
                   ? std::pair<int, int>(0, 0)
                   : std::pair<int, int>(found->second.accounts, found->second.registered);
    };
    // One hour is far longer than the test runs, so these two bindings cannot expire and disturb
    // the later figures.
    add_registration(domain, a40, 3600);
    EXPECT_EQ(figures(), std::make_pair(2, 1));
    add_registration(domain, a41, 3600);
    EXPECT_EQ(figures(), std::make_pair(2, 2));
    // Disabling 41 takes away both the account and its live binding, so the pair goes from 2, 2 to
    // 1, 1.
    set_cell(users, a41, "disabled", str("true"), false, false);
    EXPECT_EQ(figures(), std::make_pair(1, 1));
    // The new account has no binding, so only the first figure rises.
    make_account(domain, "42", "extensions");
    EXPECT_EQ(figures(), std::make_pair(2, 1));

    // A binding that runs out: counted until its time, then no more.
    int a43 = make_account(domain, "43", "extensions");
    // This row is written by hand because add_registration takes whole seconds. Here the binding
    // lasts 0.2 seconds, and the exact expiry is needed again for the wait below.
    time_ns expiry = time_ns(int64_t(time_ns_now()) + 200000000);
    int32_t reg = new_row(registrations, false);
    set_cell(registrations, reg, "domain", str_from_int(domain), false, false);
    set_cell(registrations, reg, "tuser", str_from_int(a43), false, false);
    set_cell(registrations, reg, "date", time_ns_to_hex(expiry), false, false);
    EXPECT_EQ(figures(), std::make_pair(3, 2));
    // The loop waits until the clock is past the expiry and writes to no table, so only the
    // passing of time can make the kept count drop from 2 to 1.
    while (time_ns_now() <= expiry) {
    }
    EXPECT_EQ(figures(), std::make_pair(3, 1));
    // The kept figure must also agree with what count_domain_accounts gives for the same rows.
    EXPECT_EQ(figures().second, count_domain_accounts()[domain].registered);
}

}  // namespace accounts_pages_domain_lists
}  // namespace
