// AJAX answers for names holding markup characters are well-formed XML as
// xmllint reads them.
#include <cstdio>

#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/shell.h"
#include "web/actions/ajax_answers.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_ajax_answers_peer {

using namespace web_test;

class ajax_answers_peer : public web_fixture {};

TEST_F(ajax_answers_peer, answers_for_markup_names_pass_xmllint) {
    set_cell(domains, 1, "name", str("d1.example.com"), false, false);
    set_cell(users, 1, "domain", str("1"), false, false);
    set_cell(users, 1, "type", str("extensions"), false, false);
    set_cell(users, 1, "id", str("101"), false, false);
    set_cell(users, 1, "alias", str("201"), false, false);
    set_cell(user_alias, 201, "user", str("1"), false, false);
    set_cell(user_alias, 201, "domain", str("1"), false, false);
    set_cell(user_alias, 201, "name", str("40"), false, false);
    set_cell(user_alias, 201, "display", str("40<&"), false, false);
    set_cell(extensions, 101, "first_name", str("A<&\"'>"), false, false);
    set_cell(extensions, 101, "display_name", str("]]>&#"), false, false);
    for (const str& answer :
         {ajax_suggest_type("extensions", str("4"), 1), ajax_suggest_accounts(str("a"), 1),
          ajax_verify_agents(str("<&"), 1)}) {
        std::string path = temp_file(text_of(answer));
        EXPECT_EQ(run_command("xmllint --noout " + path + " 2>&1; echo $?"), "0") << text_of(answer);
        std::remove(path.c_str());
    }
}

}  // namespace web_actions_ajax_answers_peer
}  // namespace
