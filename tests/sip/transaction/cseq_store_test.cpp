// The CSeq store: entries made, loaded and removed, the numbers requests
// take from it, and the CSeqSet and CSeqDelete reports.
#include "sip/transaction/cseq_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/control_queue.h"
#include "sip/sip_message.h"
#include "support/hex.h"

namespace {
namespace sip_transaction_cseq_store {

std::vector<std::string> posted() {
    std::vector<std::string> out;
    str message;
    while (take_control_message(message)) {
        std::string t = text_of(message);
        size_t at = t.find("<sns:CSeq");
        if (at != std::string::npos) out.push_back(t.substr(at, t.find("</sns:CSeq", at) - at));
    }
    return out;
}

struct cseq_fixture {
    cseq_fixture() {
        cseq_store.clear();
        posted();
    }
    ~cseq_fixture() {
        cseq_store.clear();
        posted();
    }
};

sip_message request(const char* method, const char* call_id, const char* tag) {
    sip_address from, to;
    sip_address_set(from, str((std::string("<sip:a@x>;tag=") + tag).c_str()));
    sip_address_set(to, str("<sip:b@x>"));
    return sip_message(str(method), from, to, str(call_id), str());
}

TEST(cseq_store, entries_are_created_loaded_and_deleted) {
    cseq_fixture f;
    cseq_create(str("a<&>@x"), str("t1"), true);
    ASSERT_EQ(dialog_cseqs_size(), 1);
    cseq_entry first = cseq_store[cseq_key(str("a<&>@x"), str("t1"))];
    EXPECT_LT(first.current, 32768u);
    EXPECT_TRUE(first.flag);
    cseq_create(str("a<&>@x"), str("t1"), false);
    EXPECT_EQ(cseq_store[cseq_key(str("a<&>@x"), str("t1"))].current, first.current)
        << "an existing entry is kept";
    std::vector<std::string> reports = posted();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "<sns:CSeqSet><CallId>a&lt;&amp;&gt;@x</CallId><Tag>t1</Tag><Number>" +
                              std::to_string(first.current) + "</Number>");

    cseq_load(str("b@x"), str(), 500);
    EXPECT_EQ(text_of(cseq_key(str("b@x"), str())), "b@x");
    EXPECT_EQ(cseq_store[str("b@x")].current, 500u);
    EXPECT_EQ(cseq_store[str("b@x")].invite, 0u);
    EXPECT_EQ(dialog_cseqs_size(), 2);
    EXPECT_TRUE(posted().empty()) << "a loaded number came from the control half";

    cseq_delete(str("a<&>@x"), str("t1"));
    cseq_delete(str("unknown@x"), str());
    reports = posted();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "<sns:CSeqDelete><CallId>a&lt;&amp;&gt;@x</CallId><Tag>t1</Tag>");
    EXPECT_EQ(dialog_cseqs_size(), 1);
}

TEST(cseq_store, requests_are_numbered) {
    cseq_fixture f;
    cseq_load(str("d@x"), str("f"), 10);
    cseq_load(str("trunk@pbx"), str(), 40);
    const struct {
        const char* method;
        const char* call_id;
        const char* tag;
        uint32_t given;
        bool invite_branch;
        uint32_t expected;
    } steps[] = {
        {"INVITE", "d@x", "f", 0, false, 11},
        {"CANCEL", "d@x", "f", 0, true, 11},
        {"ACK", "d@x", "f", 0, false, 11},
        {"BYE", "d@x", "f", 0, false, 12},
        {"INFO", "d@x", "f", 20, false, 20},  // a number of its own moves the entry on
        {"INFO", "d@x", "f", 0, false, 21},
        {"INFO", "d@x", "f", 5, false, 5},                // a lower one leaves it
        {"REGISTER", "trunk@pbx", "tag9", 0, false, 41},  // the trunk's entry has no tag
        {"CANCEL", "none@x", "f", 0, true, 0},            // no entry: nothing to take
    };
    for (const auto& s : steps) {
        sip_message m = request(s.method, s.call_id, s.tag);
        m.cseq = s.given;
        m.invite_branch = s.invite_branch;
        cseq_number_request(m);
        EXPECT_EQ(m.cseq, s.expected) << s.method << " " << s.call_id << " " << s.given;
    }
    EXPECT_EQ(cseq_store[str("d@x f")].current, 21u);
    EXPECT_EQ(cseq_store[str("d@x f")].invite, 11u);

    // A new dialog gets an entry of its own, reported with its number.
    posted();
    sip_message m = request("NOTIFY", "new@x", "n1");
    cseq_number_request(m);
    ASSERT_EQ(dialog_cseqs_size(), 3);
    std::vector<std::string> reports = posted();
    ASSERT_EQ(reports.size(), 1u) << "the number taken";
    EXPECT_NE(reports[0].find("<Number>" + std::to_string(m.cseq) + "</Number>"),
              std::string::npos);
    EXPECT_EQ(cseq_store[str("new@x n1")].current, m.cseq);
}

}  // namespace sip_transaction_cseq_store
}  // namespace
