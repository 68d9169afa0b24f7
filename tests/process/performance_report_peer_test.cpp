// The daily performance report with the load history's five charts, as
// python3-aiosmtpd receives it: multipart/related, the HTML part and five
// image/bmp parts under their Content-Ids that file(1) reads as PC
// bitmaps, no defect in Python's email parser; and nothing without a
// sender.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/performance_report.h"
#include "process/load_charts.h"
#include "process/neighbour_calls.h"
#include "tests/process/report_mail_fixture.h"

namespace {
namespace process_performance_report_peer {

using namespace report_mail;

struct PerformanceReportPeer : report_mail_test {};

TEST_F(PerformanceReportPeer, FiveBitmapsUnderTheirContentIds) {
    set_setting("sys_name", "PBX One");
    email_performance_report(str("Ops <ops@pbx.test>;not an address;root@pbx.test"),
                             draw_load_chart(), draw_domain_stats_chart(str_empty),
                             draw_system_stats_chart(), render_call_statistics_now(),
                             draw_traffic_chart(), time_ms_now());
    ASSERT_EQ(deliver(), 2);
    std::vector<received> got = mails();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].to, "ops@pbx.test");
    EXPECT_EQ(got[1].to, "root@pbx.test");
    for (const received& m : got) {
        EXPECT_EQ(m.type, "multipart/related");
        EXPECT_EQ(m.defects, 0);
        EXPECT_EQ(m.subject.rfind("PBX One: ", 0), 0u) << m.subject;
        EXPECT_NE(m.body.find("cid:performance.bmp"), std::string::npos);
        ASSERT_EQ(m.images.size(), 5u);
        const char* ids[] = {"<performance.bmp>", "<calls.bmp>", "<registrations.bmp>",
                             "<mos.bmp>", "<traffic.bmp>"};
        for (size_t i = 0; i < 5; i++) {
            EXPECT_EQ(m.images[i].rfind(std::string(ids[i]) + " image/bmp ", 0), 0u)
                << m.images[i];
            EXPECT_NE(m.images[i].find("PC bitmap"), std::string::npos) << m.images[i];
        }
    }

    // Without a sender nothing is queued.
    set_setting("email_from", "");
    email_performance_report(str("ops@pbx.test"), str("BM"), str(), str(), str(), str(),
                             time_ms_now());
    EXPECT_TRUE(queues_empty());
}

}  // namespace process_performance_report_peer
}  // namespace
