// The button profile pages: the domain's shared profiles in name order with
// escaped names, and the key editor: keys in number order, a repeated
// number shown once, the new-key row, fixed-key phones, and the derived
// columns brought up to date when the editor is shown.
#include <gtest/gtest.h>

#include "../account_fixture.h"
#include "accounts/pages/button_profile_lists.h"
#include "base/format.h"
#include "support/hex.h"

namespace {
namespace accounts_pages_button_profile_lists {

class button_profile_lists : public ::testing::Test {
  protected:
    account_store store;
    int domain = make_domain("pbx.example.com");
    static int row(table& t, std::initializer_list<std::pair<const char*, std::string>> cells) {
        int32_t r = new_row(t, false);
        for (auto& [column, value] : cells)
            set_cell(t, r, column, str(value.c_str()), false, false);
        return r;
    }
    int key(int profile, const char* number, const char* type, const char* parameter) {
        return row(buttons, {{"profile", std::to_string(profile)}, {"number", number},
                             {"type", type}, {"parameter", parameter}});
    }
    static int count_rows(const std::string& text) {
        int n = 0;
        for (size_t i = text.find("<tr"); i != std::string::npos; i = text.find("<tr", i + 1)) n++;
        return n;
    }
    static size_t at(const std::string& text, const std::string& piece) {
        return text.find(piece);
    }
    button_options options{str("blf Extension state"), str("dnd Do not disturb")};
};

TEST_F(button_profile_lists, profile_rows_in_name_order_escaped) {
    std::string d = std::to_string(domain);
    int b = row(button_lists, {{"domain", d}, {"name", "Beta <i>"}});
    int a = row(button_lists, {{"domain", d}, {"name", "Alpha"}});
    row(button_lists, {{"domain", d}, {"name", ""}});                     // nameless
    row(button_lists, {{"domain", d}, {"name", "Mine"}, {"user", "7"}});  // personal
    row(button_lists, {{"domain", "99"}, {"name", "Foreign"}});
    std::string out = text_of(format_button_profile_rows(domain, str("/dom_buttons.htm?x=1"),
                                                   str("dom_buttons.htm?y")));
    EXPECT_LT(at(out, "Alpha"), at(out, "Beta &#60;i&#62;")) << out;
    EXPECT_NE(at(out, text_of(str_format("href=\"dom_buttons.htm?button=%d\"", a))), std::string::npos);
    EXPECT_NE(at(out, text_of(str_format("href=\"dom_buttons.htm?bd=%d\" onclick=\"return "
                                   "confirm_delete();\"",
                                   b))),
              std::string::npos)
        << out;
    for (const char* absent : {"Mine", "Foreign", "<i>", "?x=1"})
        EXPECT_EQ(at(out, absent), std::string::npos) << absent << "\n" << out;
    EXPECT_EQ(count_rows(out), 2);
}

TEST_F(button_profile_lists, key_editor_order_and_new_key_row) {
    int ada = make_account(domain, "40", "extensions");
    int profile = row(button_lists, {{"domain", std::to_string(domain)}, {"name", "Desk"},
                                     {"user", "12"}});
    int k12 = key(profile, "12", "blf", "40");
    int k3 = key(profile, "3", "dnd", "x");
    int first7 = key(profile, "7", "blf", "1");
    int second7 = key(profile, "7", "login", "\"><b>");
    int letter = key(profile, "A1", "blf", "41");
    std::string out = text_of(format_button_editor_rows(profile, options));
    // The new-key row first, then 3, 7 (the later key), 12, and A1.
    size_t fresh = at(out, "name=\"a0\""), p3 = at(out, ">P3<"), p7 = at(out, ">P7<"),
           p12 = at(out, ">P12<"), pa = at(out, text_of(str_format("name=\"a%d\"", letter)));
    EXPECT_LT(fresh, p3);
    EXPECT_LT(p3, p7);
    EXPECT_LT(p7, p12);
    EXPECT_LT(p12, pa) << out;
    EXPECT_EQ(at(out, text_of(str_format("name=\"a%d\"", first7))), std::string::npos);
    EXPECT_NE(at(out, "value=\"&#34;&#62;&#60;b&#62;\""), std::string::npos) << out;
    EXPECT_NE(at(out, "<tr><td></td><td style=\"\"><input type=\"text\" name=\"a" +
                          std::to_string(letter)),
              std::string::npos)
        << out;  // a number that is no number has an empty first cell
    EXPECT_NE(at(out, "<td id='linecount' value='5'>5</td>"), std::string::npos) << out;
    EXPECT_NE(at(out, "<td id='hidenumber' value=''></td>"), std::string::npos) << out;
    EXPECT_NE(at(out, "<option value=\"dnd\" selected=\"selected\">Do not disturb</option>"),
              std::string::npos);

    // The derived columns: the account the key names, 0 for dnd, the
    // profile's user for login, the parameter copied to line.
    EXPECT_EQ(text_of(get(buttons, k12, "user")), std::to_string(ada));
    EXPECT_EQ(text_of(get(buttons, k3, "user")), "0");
    EXPECT_EQ(text_of(get(buttons, second7, "user")), "12");
    EXPECT_EQ(text_of(get(buttons, letter, "user")), "0");
    EXPECT_EQ(text_of(get(buttons, k12, "line")), "40");
}

TEST_F(button_profile_lists, fixed_key_phones_and_missing_profiles) {
    int phone = row(button_lists, {{"domain", std::to_string(domain)}, {"name", "snom360"}});
    key(phone, "1", "blf", "40");
    std::string out = text_of(format_button_editor_rows(phone, options));
    EXPECT_EQ(at(out, "name=\"a0\""), std::string::npos) << out;
    EXPECT_NE(at(out, "<td style=\"display:none;\"><input type=\"text\""), std::string::npos);
    EXPECT_NE(at(out, "<td id='hidenumber' value='true'>true</td>"), std::string::npos);
    EXPECT_NE(at(out, "<td id='linecount' value='1'>1</td>"), std::string::npos);

    // Without keys the phone's profile still offers a new one.
    int bare = row(button_lists, {{"domain", std::to_string(domain)}, {"name", "snom360"}});
    out = text_of(format_button_editor_rows(bare, options));
    EXPECT_NE(at(out, "name=\"a0\""), std::string::npos);
    EXPECT_NE(at(out, "<td id='hidenumber' value=''></td>"), std::string::npos);

    // An unknown profile: the new-key row and the two hidden rows.
    out = text_of(format_button_editor_rows(9999, options));
    EXPECT_EQ(count_rows(out), 3) << out;
    EXPECT_NE(at(out, "<td id='linecount' value='1'>1</td>"), std::string::npos);
}

}  // namespace accounts_pages_button_profile_lists
}  // namespace
