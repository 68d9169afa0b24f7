// The control half's system handlers, each fed by the server half's builder
// through the control-bound queue and the dispatcher, with hostile text in
// every value: trunk status, administrator mails, blocked addresses, DNS
// answers, rejected certificates and the CSeq states.
#include "link/control/handlers_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/time_text.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/ctrl_post.h"
#include "link/control/writers_system.h"
#include "link/server_dispatch.h"
#include "link/server_messages.h"
#include "net/black_white.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/link/link_loop.h"
#include "tests/link/posted_messages.h"
#include "support/log_capture.h"
#include "tests/store/table_cells.h"

namespace {
namespace link_control_handlers_system {

// One captured call of the notify_admins hook. The texts are held as std::string, so a test can
// compare them after the handler and its own strings are gone.
struct notice {
    int domain;
    int setting;
    std::string subject, text, attachment;
};
// Handlers run only while a test drains the queue, so this stays empty until then and afterwards
// holds the calls in the order the messages were posted. A test that drains twice clears it in
// between.
std::vector<notice> notices;
void record_notice(int domain, int setting, const str& subject, const str& body,
                   const str& attachment) {
    notices.push_back({domain, setting, text_of(subject), text_of(body), text_of(attachment)});
}

// SetUp does not reset this counter; a test that installs the callback sets it to zero first.
int trunk_notices = 0;
void count_trunk_notice(const str&, int32_t) {
    trunk_notices++;
}

// Tables, settings and hooks are shared by the whole test program. SetUp therefore names the
// settings file before loading the registry, registers the tables before emptying them, and only
// then installs the recorder. TearDown takes out the hook and the trunk callback, so no later test
// calls into this one's recorders.
struct system_handlers : testing::Test {
    void SetUp() override {
        set_settings_file_path(str("pbx.xml"));
        ctrl_load_registry();
        register_tables();
        for (table* t : {&trunks, &accesslist, &certificates, &cseqs})
            drop_all_rows(*t);
        notices.clear();
        ctrl_link_hooks.notify_admins = record_notice;
    }
    void TearDown() override {
        ctrl_link_hooks.notify_admins = nullptr;
        set_change_callback(trunks, nullptr);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it outlives each use
    // of the settings file path set there.
    scratch_dir dir;
    // Expected values are built from text_of(h), so a comparison holds only if the text comes
    // through escaping, queue and parser unchanged.
    str h = hostile_text();
};

// The trunk and transaction builders of the server half come with the SIP
// transport; until then these bodies are written as their catalogue gives
// them, every value escaped.
void post_trunk_status(const str& trunk, const str& message, const str& minor,
                       const str& report) {
    srv_post_soap(str_format("<sns:TrunkStatus><Trunk>%m</Trunk><Message>%m</Message>"
                             "<Minor>%m</Minor><Report>%m</Report></sns:TrunkStatus>",
                             trunk, message, minor, report));
}

// Type carries the name of a settings entry. The handler is expected to turn it into the index
// find_setting gives, and to drop the message if there is no such entry.
void post_admin_email(int domain, const str& type, const str& subject, const str& body,
                      const str& attachment) {
    srv_post_soap(str_format("<sns:AdminEmail><Type>%m</Type><Domain>%d</Domain>"
                             "<Subject>%m</Subject><Body>%m</Body><Attachment>%m</Attachment>"
                             "</sns:AdminEmail>",
                             type, domain, subject, body, attachment));
}

// The number is printed with %u because it uses the full 32 bits: 4294967295 must not turn into
// -1.
void post_cseq_set(const str& call_id, const str& tag, unsigned number) {
    srv_post_soap(str_format("<sns:CSeqSet><CallId>%m</CallId><Tag>%m</Tag><Number>%u</Number>"
                             "</sns:CSeqSet>",
                             call_id, tag, number));
}

// A dialog is named by Call-ID and tag together, so both travel even when the tag is empty.
void post_cseq_delete(const str& call_id, const str& tag) {
    srv_post_soap(str_format("<sns:CSeqDelete><CallId>%m</CallId><Tag>%m</Tag></sns:CSeqDelete>",
                             call_id, tag));
}


TEST_F(system_handlers, trunk_status_is_stored_without_echo_and_mailed) {
    int32_t t = new_row(trunks, true);
    set_cell(trunks, t, "name", h, false, false);
    set_cell(trunks, t, "domain", str("4"), false, false);
    set_cell(trunks, t, "send_email", str("all"), false, false);
    // This is the old status that the notice text must quote, so the handler has to read the cell
    // before it overwrites it.
    set_cell(trunks, t, "status", str("408 Request Timeout"), true, false);
    trunk_notices = 0;
    // The callback is installed after the cells above are written, so it can count only writes
    // made by the handler.
    set_change_callback(trunks, count_trunk_notice);
    post_trunk_status(str_from_int(t), str("200 OK"), str("60 s"), h);
    post_trunk_status(str("99999"), str("200 OK"), str("60 s"), str_empty);  // no such trunk
    drain_control_half();
    EXPECT_EQ(cell(trunks, t, "status"), "200 OK");
    EXPECT_EQ(cell(trunks, t, "minor"), "60 s");
    EXPECT_EQ(trunk_notices, 0) << "a status write never goes back to the server half";
    int setting = find_setting(str("email_trunk_change"));
    // Both notices come from the first message: one because the status went from 408 to 200, one
    // because its report is not empty. The message for row 99999 adds none.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].domain, 4);
    EXPECT_EQ(notices[0].setting, setting);
    EXPECT_EQ(notices[0].subject, "Status change on trunk " + text_of(h));
    EXPECT_EQ(notices[0].text,
              "Trunk " + text_of(h) + " changed its status from 408 Request Timeout to 200 OK (60 s).");
    EXPECT_EQ(notices[1].subject, "Registration Metrics for trunk " + text_of(h));
    EXPECT_EQ(notices[1].text, text_of(h));

    // The same status again, and a trunk that mails nothing: no notice.
    notices.clear();
    post_trunk_status(str_from_int(t), str("200 OK"), str("60 s"), str_empty);
    set_cell(trunks, t, "send_email", str("false"), false, false);
    post_trunk_status(str_from_int(t), str("403 Forbidden"), str("x"), h);
    drain_control_half();
    EXPECT_TRUE(notices.empty());
    // The row is updated even though the trunk mails nothing: send_email governs the notice, not
    // the stored status.
    EXPECT_EQ(cell(trunks, t, "status"), "403 Forbidden");
}

TEST_F(system_handlers, admin_email_counts_and_notifies_known_kinds_only) {
    // The counters run for the life of the process and other tests may raise them, so the test
    // checks the difference and not the value.
    uint64_t rtp_before = rtp_timeout_notices(), call_before = call_timeout_notices();
    post_admin_email(3, str("email_rtp_timeout"), h, h, h);
    post_admin_email(0, str("email_call_timeout"), str("s"), str_empty, str_empty);
    post_admin_email(0, h, str("s"), str("b"), str_empty);  // no such setting
    drain_control_half();
    EXPECT_EQ(rtp_timeout_notices(), rtp_before + 1);
    EXPECT_EQ(call_timeout_notices(), call_before + 1);
    // The third message names no settings entry and leaves no notice; the two that remain keep
    // their posting order.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].domain, 3);
    EXPECT_EQ(notices[0].setting, find_setting(str("email_rtp_timeout")));
    EXPECT_EQ(notices[0].subject, text_of(h));
    EXPECT_EQ(notices[0].text, text_of(h));
    EXPECT_EQ(notices[0].attachment, text_of(h));
    EXPECT_EQ(notices[1].setting, find_setting(str("email_call_timeout")));
}

TEST_F(system_handlers, blocked_address_is_mailed_recorded_and_blocked) {
    // The two settings supply the numbers in the mail: 3600 seconds are written as 60 minutes, and
    // the 10 attempts are quoted as they stand.
    ctrl_write_registry(find_setting(str("blacklist_expires")), str("3600"), false);
    ctrl_write_registry(find_setting(str("blacklist_attempts")), str("10"), false);
    srv_post_black_list_adr(str("192.0.2.9:5060"), true, str("1"), h);
    srv_post_black_list_adr(str("[2001:db8::9]"), true, str("3"), str_empty);
    srv_post_black_list_adr(str("192.0.2.10:5060"), false, str("1"), str("released"));
    srv_post_black_list_adr(h, true, str("1"), str_empty);  // no address in it
    drain_control_half();
    // Only the first two of the four messages count. The third reports no block and the fourth has
    // no readable address, so neither is mailed or recorded.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].domain, 0);
    EXPECT_EQ(notices[0].setting, find_setting(str("email_blacklist_ip")));
    EXPECT_EQ(notices[0].subject, "Address 192.0.2.9 has been blacklisted");
    EXPECT_EQ(notices[0].text, "The IP address 192.0.2.9 has been blacklisted for 60 minutes "
                               "because there were 10 unsuccessful authentication attempts (" +
                                   text_of(h) + ").");
    EXPECT_NE(notices[1].text.find("(3)."), std::string::npos) << "the kind without a text";
    ASSERT_EQ(count_rows(accesslist), 2);
    int32_t v4 = first(accesslist);
    EXPECT_EQ(cell(accesslist, v4, "adr"), "192.0.2.9:5060") << "the port the block holds";
    // The mask counts address and port bits together: 32 + 16 = 48 for an IPv4 address with its
    // port. The IPv6 address below came without a port and has 128.
    EXPECT_EQ(cell(accesslist, v4, "mask"), "48");
    EXPECT_EQ(cell(accesslist, v4, "type"), "false");
    EXPECT_EQ(cell(accesslist, v4, "reason"), "1");
    EXPECT_FALSE(cell(accesslist, v4, "expires").empty());
    int32_t v6 = next_row(accesslist, v4);
    EXPECT_EQ(cell(accesslist, v6, "adr"), "2001:db8::9");
    EXPECT_EQ(cell(accesslist, v6, "mask"), "128");
    adr_port source;
    adr_port_init(source, parse_ip_adr(str("192.0.2.9")), 5060);
    // A lookup gives -1 for a blocked source, so the handler has put the block into force as well
    // as recording it.
    EXPECT_EQ(bw_lookup(source, 1), -1);
    // SetUp calls nothing that removes filter entries, so the test takes out its own two. Address,
    // port and mask are given as they were blocked.
    bw_sub_source(source, 48);
    adr_port_init(source, parse_ip_adr(str("2001:db8::9")), 0);
    bw_sub_source(source, 128);
}

// On the test clock: a block holds until the end its row names, is lifted
// then, and its start and end are logged once each. Rows of earlier versions
// hold the start in whole seconds.
TEST_F(system_handlers, recorded_blocks_are_lifted_at_their_end) {
    ctrl_write_registry(find_setting(str("blacklist_expires")), str("600"), false);
    // Logging must be on before the address is posted, or the line for the start of the block
    // would be lost.
    logging_active = true;
    set_log_level(LOG_GENERAL, str("5"));
    set_log_max_entries(-1);
    restart_log_capture();
    // The handler reads the clock somewhere between this moment and the check below, so the end
    // must lie between the two readings, each plus 600 seconds.
    time_ms before = time_ms_now();
    srv_post_black_list_adr(str("192.0.2.77"), true, str("3"), str_empty);
    drain_control_half();
    ASSERT_EQ(count_rows(accesslist), 1);
    int32_t row = first(accesslist);
    time_ms end = time_ms_parse(get(accesslist, row, "expires"));
    EXPECT_GE(end, before + 600000);
    EXPECT_LE(end, time_ms_now() + 600000);
    adr_port source;
    adr_port_init(source, parse_ip_adr(str("192.0.2.77")), 0);
    EXPECT_EQ(bw_lookup(source, 3), -1);

    // The time is passed in, so the test steps around the end without waiting. The block still
    // holds 1000 ms before it and is lifted at exactly the end, with both the filter entry and the
    // row gone.
    ctrl_expire_address_blocks(end - 1000);
    EXPECT_EQ(bw_lookup(source, 3), -1) << "a second before its end";
    EXPECT_EQ(count_rows(accesslist), 1);
    ctrl_expire_address_blocks(end);
    EXPECT_EQ(bw_lookup(source, 3), 0);
    EXPECT_EQ(count_rows(accesslist), 0);
    // A further pass finds nothing to lift and must not log the end a second time; the count at
    // the bottom checks this.
    ctrl_expire_address_blocks(end + 60000);

    // An earlier version's row: the start in seconds, the end a period later.
    int32_t old = new_row(accesslist, true);
    set_cell(accesslist, old, "adr", str("192.0.2.78"), false, false);
    set_cell(accesslist, old, "mask", str("32"), false, false);
    set_cell(accesslist, old, "type", str("false"), false, false);
    set_cell(accesslist, old, "expires", str("1700000000"), false, false);
    adr_port_init(source, parse_ip_adr(str("192.0.2.78")), 0);
    // This row is written by hand and not by the handler, so the matching filter entry has to be
    // added by hand too.
    bw_add_source(source, 32, false, 3);
    // The period comes from blacklist_expires, here 600 seconds: a start of 1700000000 still holds
    // at 599 seconds and ends at 600.
    ctrl_expire_address_blocks(time_ms_from_seconds(1700000000 + 599));
    EXPECT_EQ(count_rows(accesslist), 1);
    ctrl_expire_address_blocks(time_ms_from_seconds(1700000000 + 600));
    EXPECT_EQ(count_rows(accesslist), 0);
    EXPECT_EQ(bw_lookup(source, 3), 0);

    int blocked = 0, ended = 0;
    for (const std::string& line : captured_log_lines()) {
        blocked += line == "Address 192.0.2.77 blocked for 10 minutes (service kind 3)";
        ended += line == "Block of address 192.0.2.77 ended";
    }
    EXPECT_EQ(blocked, 1);
    EXPECT_EQ(ended, 1);
    set_log_max_entries(0);
    logging_active = false;
}

TEST_F(system_handlers, rejected_certificate_kept_once_per_subject_and_side) {
    str der = str("0\x82\x01\x0a", 4) + h;
    srv_post_report_rejected_certificate(h, str("rc"), der);
    srv_post_report_rejected_certificate(h, str("rc"), der);
    srv_post_report_rejected_certificate(h, str("rs"), der);
    srv_post_report_rejected_certificate(str("x"), str("server"), der);  // not a rejection
    drain_control_half();
    // Four messages leave two rows: the second repeats subject and type of the first, the third
    // differs in type, and the fourth has a type that is not kept.
    ASSERT_EQ(count_rows(certificates), 2);
    int32_t row = first(certificates);
    EXPECT_EQ(cell(certificates, row, "subject"), text_of(h));
    EXPECT_EQ(cell(certificates, row, "type"), "rc");
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix and leaves the encoded body alone.
    EXPECT_EQ(cell(certificates, row, "public").rfind("---BEGIN CERTIFICATE---\r\n", 0), 0u);
    EXPECT_TRUE(cell(certificates, row, "private").empty());
    EXPECT_EQ(cell(certificates, next_row(certificates, row), "type"), "rs");
}

TEST_F(system_handlers, cseq_states_are_kept_for_the_next_start) {
    post_cseq_set(h, str("t1"), 17);
    post_cseq_set(h, str("t1"), 4294967295u);
    post_cseq_set(str("trunk@pbx"), str_empty, 5);
    post_cseq_set(str_empty, str("t"), 9);  // no dialog named
    drain_control_half();
    // The second message overwrites the number of the first, as Call-ID and tag are the same. An
    // empty tag is a valid dialog and gets its own row, an empty Call-ID is not.
    ASSERT_EQ(count_rows(cseqs), 2);
    int32_t row = find_row(cseqs, str("i"), h);
    EXPECT_EQ(cell(cseqs, row, "t"), "t1");
    EXPECT_EQ(cell(cseqs, row, "n"), "4294967295");
    time_ms expiry = time_ms_parse(get(cseqs, row, "e"));
    // One minute is taken off to allow for the time since the handler ran. The cast comes before
    // the multiplication, so the milliseconds are computed in the wide type.
    EXPECT_GT(expiry, time_ms_now() + time_ms(cseq_keep_seconds - 60) * 1000);

    {
        // What the next start loads into the server half.
        posted_messages posted;
        ctrl_post_cseq_load();
        std::vector<message_elements> loads = posted_messages::of("CSeqLoad");
        ASSERT_EQ(loads.size(), 2u);
        EXPECT_EQ(text_of(posted_messages::child(loads[0], "CallId")), text_of(h));
        EXPECT_EQ(text_of(posted_messages::child(loads[0], "Number")), "4294967295");
        EXPECT_EQ(text_of(posted_messages::child(loads[1], "Tag")), "");
    }

    post_cseq_delete(str("trunk@pbx"), str_empty);
    post_cseq_delete(h, str("other tag"));  // another dialog of that Call-ID
    drain_control_half();
    // Only the row with the empty tag is gone. The delete with another tag matches the Call-ID of
    // the remaining row but not its tag, so that row stays.
    EXPECT_EQ(count_rows(cseqs), 1);
    post_cseq_delete(h, str("t1"));
    drain_control_half();
    EXPECT_EQ(count_rows(cseqs), 0);
}

}  // namespace link_control_handlers_system
}  // namespace
