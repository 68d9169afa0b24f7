// Paging groups and dial plans over SOAP at the running daemon, from the
// request files: each reply is well-formed and says what happened, and the
// rows the daemon stores follow.
#include <gtest/gtest.h>

#include "tests/interfaces/soap/soap_sip_daemon.h"

namespace {
namespace interfaces_soap_soap_dialplans_peer {

using namespace soap_sip;

TEST(soap_dialplans_peer, request_files_create_and_delete_paging_groups_and_dial_plans) {
    sip_daemon d("", {});
    ASSERT_TRUE(d.ready) << d.log();
    struct {
        const char* file;
        const char* element;
        const char* answer;  // "*": any row id but 0
    } steps[] = {
        {"CreatePaging", "Index", "*"},   {"CreatePaging", "Index", "0"},  // the names are in use
        {"CreateDialplan", "Index", "*"}, {"CreateDialplan-duplicate", "Index", "0"},
        {"DeleteDialplan", "Ok", "true"}, {"DeleteDialplan", "Ok", "false"},
        {"DeletePaging", "Ok", "true"},   {"DeletePaging", "Ok", "false"},
    };
    for (auto& s : steps) {
        reply r = d.post(request(s.file));
        EXPECT_EQ(r.code, 200) << s.file;
        EXPECT_TRUE(well_formed(r.body)) << s.file << r.body;
        std::string answer = element_text(r.body, s.element);
        if (std::string(s.answer) == "*")
            EXPECT_TRUE(answer != "0" && !answer.empty()) << s.file << r.body << d.log();
        else
            EXPECT_EQ(answer, s.answer) << s.file << r.body << d.log();
        if (std::string(s.file) == "CreateDialplan") {
            EXPECT_TRUE(eventually([&] { return d.rows("dial_plan_entry", "<pattern>9*") == 1; }));
            EXPECT_TRUE(eventually([&] { return d.rows("hoots", "<mode>multicast") == 1; }));
        }
    }
    EXPECT_TRUE(d.log_has("dialplan pattern already exists 9*")) << d.log();
    EXPECT_TRUE(d.log_has("Paging already exists 700 paging")) << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("dial_plan_entry", "<pattern>9*") == 0; }));
    EXPECT_TRUE(eventually([&] { return d.rows("users", "<type>hoots") == 0; }));
}

}  // namespace interfaces_soap_soap_dialplans_peer
}  // namespace
