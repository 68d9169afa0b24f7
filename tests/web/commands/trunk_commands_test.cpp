// The trunk lists as page commands: the domain's trunks for its
// administrators, linked while the domain administrators may change
// trunks, translated from the dictionary; every trunk for system
// administrators only.
#include "web/page_fixture.h"
#include "support/hex.h"

namespace {
namespace web_commands_trunk_commands {

using namespace page_test;

// Runs the trunk commands against one trunk in domain 1 and one in domain 2, always from a session
// in domain 1, so whatever shows of the second trunk comes from the level alone. The helper trunk
// creates a row and returns its id, which the links and the rates refer to. The base class drops
// the trunks after each test; the rates are dropped by the test that adds them.
class trunk_commands : public page_fixture {
  protected:
    int trunk(int domain, const char* name) {
        int32_t t = new_row(trunks, false);
        set_cell(trunks, t, "domain", str_from_int(domain), false, false);
        set_cell(trunks, t, "name", str(name), false, false);
        set_cell(trunks, t, "type", str("gateway"), false, false);
        return t;
    }
};

TEST_F(trunk_commands, by_level_and_right) {
    trunk(1, "mine");
    trunk(2, "theirs");
    // The type cell holds the key gateway, which is looked up for the page name given to render,
    // so both must say dom_trunks.htm.
    dictionary_set(str("dom_trunks.htm"), str("gateway"), str("en"), str("Gateway"));
    dictionary_set(str(""), str("enabled"), str("en"), str("On"));
    // Level 3 gets neither list. Level 2 gets its domain's trunks, linked only while the setting
    // is true. Levels 1 and 0 also see the other domain's trunk, and level 1 has its link even
    // with the setting at false.
    const struct {
        int level;
        const char* trunk_dom_admin;
        const char* list;  // "" when the command is not run
        bool linked;
        bool all;
    } cases[] = {
        {3, "true", "", false, false},          {2, "true", "mine (1)", true, false},
        {2, "false", "mine (1)", false, false}, {1, "false", "mine (1)", true, true},
        {0, "true", "mine (1)", true, true},
    };
    for (auto& t : cases) {
        set("trunk_dom_admin", t.trunk_dom_admin);
        log_in(t.level, 1);
        std::string list = render("{ssi trunk_list edit.htm}", "dom_trunks.htm");
        std::string all = render("{ssi all_trunks}", "dom_trunks.htm");
        std::string what = std::to_string(t.level) + " " + t.trunk_dom_admin;
        if (*t.list == 0) {
            EXPECT_EQ(list, "") << what;
        } else {
            EXPECT_NE(list.find(t.list), std::string::npos) << what << list;
            EXPECT_NE(list.find("<td class=\"type\">Gateway</td>"), std::string::npos) << list;
            EXPECT_NE(list.find("<td status=\"status\">On</td>"), std::string::npos) << list;
            EXPECT_EQ(list.find("theirs"), std::string::npos) << list;
        }
        // Compares two truth values, so an unexpected link fails just as a missing one does.
        EXPECT_EQ(list.find("<a href=\"edit.htm?trunk=1\">") != std::string::npos, t.linked)
            << what << list;
        EXPECT_EQ(all.find("theirs (2)") != std::string::npos, t.all) << what << all;
    }
}

// load_rates puts the rates of the trunk named by a variable into the
// variable "rates", for the administrators of the trunk's domain only.
TEST_F(trunk_commands, rates_of_the_named_trunk) {
    int mine = trunk(1, "mine");
    int theirs = trunk(2, "theirs");
    for (int t : {mine, theirs}) {
        int32_t rate = new_row(rates, false);
        set_cell(rates, rate, "trunk", str_from_int(t), false, false);
        set_cell(rates, rate, "prefix", str("+49"), false, false);
        // The prices differ so that rates taken from the wrong trunk would show up as 0.20.
        set_cell(rates, rate, "price", str(t == mine ? "0.10" : "0.20"), false, false);
    }
    // Only the first case loads anything. The others fail on the trunk's domain, on the level, and
    // on 0, which is no trunk's id.
    const struct {
        int level;
        int trunk;
        const char* rates;
    } cases[] = {{2, mine, "+49,0.10"}, {2, theirs, ""}, {3, mine, ""}, {2, 0, ""}};
    for (auto& w : cases) {
        log_in(w.level, 1);
        // The session lives on between the cases, so without this the rates of the first case
        // would still be there when the next ones expect nothing.
        variable("rates") = str();
        variable("shown") = str_from_int(w.trunk);
        render("{ssi load_rates shown}");
        // A loaded line starts with an empty field: the expected text is a comma, then +49,0.10
        // and the line end.
        EXPECT_EQ(text_of(variable("rates")), w.rates[0] ? std::string(",") + w.rates + "\r\n" : "")
            << w.level << " " << w.trunk;
    }
    // The fixture's all_tables does not include rates, so these rows would otherwise stay for
    // later tests.
    drop_all_rows(rates);
}

}  // namespace web_commands_trunk_commands
}  // namespace
