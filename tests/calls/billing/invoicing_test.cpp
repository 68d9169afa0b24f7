// The invoicing service client without the service: the request texts,
// invoice numbers, the ids read from answers, and how each answer moves a
// job on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log_memory.h"
#include "base/timezone.h"
#include "calls/billing/invoicing.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_billing_invoicing {

// Plays the invoicing service's part by hand: a test puts a job row into some state, passes a
// made-up answer to the response handler and looks at what became of the row. The status leads the
// way, from lookup, through create for an unknown client, to invoice, after which the row is
// deleted or marked failed. Requests are read back from the log, so the billing log level set by
// the fixture matters. Other tests check the request texts, invoice numbers and answer parsers
// directly.
struct Invoicing : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    Invoicing() {
        drop_all_rows(billjob);
        set_log_level(LOG_BILL, str("9"));
        set_setting("fresh_url", "");
        set_setting("fresh_invoice_number", "yymmcccccc");
        set_cell(domains, domain, "billing_email", str("bill@example.com"), false, false);
        set_cell(domains, domain, "billing_firstname", str("Ann"), false, false);
        set_cell(domains, domain, "billing_lastname", str("Lee"), false, false);
        set_cell(domains, domain, "billing_organization", str("Lee & Sons"), false, false);
    }
    // The status decides which kind of answer the handler expects next. The invoice cell holds a
    // finished piece of XML that goes into the invoice request as it is.
    int32_t job(const char* status) {
        int32_t row = new_row(billjob, false);
        set_cell(billjob, row, "domain", str_from_int(domain), false, false);
        set_cell(billjob, row, "year", str("2025"), false, false);
        set_cell(billjob, row, "month", str("6"), false, false);
        set_cell(billjob, row, "status", str(status), false, false);
        set_cell(billjob, row, "invoice", str("    <lines>\n    </lines>\n"), false, false);
        return row;
    }
    // The job's row number travels as text in the request's context, and the handler finds the job
    // by it.
    void answer(int32_t row, int code, const char* body) {
        on_invoicing_response(str_from_int(row), str("127.0.0.1:80"), str(), code, str(body),
                              http_header_list());
    }
    // The requests logged as sent, in order.
    static std::vector<std::string> sent() {
        std::vector<std::string> out;
        // Matching on the message picks out the requests; the request body itself is in the
        // entry's extra text.
        for (const log_entry& e : get_log_entries().entries)
            if (text_of(e.message) == "Sending to Freshbooks") out.push_back(text_of(e.extra));
        return out;
    }
};

// Two clients share the address, so the tests can show that the last one listed, 12, is taken. The
// prolog and the comment before the root must not disturb the parser.
const char* const clients_11_12 =
    "<?xml version=\"1.0\"?><!-- list --><response status=\"ok\"><clients>"
    "<client><client_id>11</client_id></client><client><client_id>12</client_id></client>"
    "</clients></response>";

TEST_F(Invoicing, RequestTexts) {
    EXPECT_EQ(text_of(make_client_list_request(str("a&b@example.com"))),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request method=\"client.list\">\n"
              "<email>a&amp;b@example.com</email>\n</request>\n");
    EXPECT_EQ(text_of(make_client_create_request(str("bill@example.com"), str("Ann"), str("Lee"),
                                              str("Lee & <Sons>"))),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request method=\"client.create\">\n"
              "  <client>\n    <first_name>Ann</first_name>\n    <last_name>Lee</last_name>\n"
              "    <organization>Lee &amp; &lt;Sons&gt;</organization>\n"
              "    <email>bill@example.com</email>\n  </client>\n</request>\n");

    // The invoice is dated the first day of the current month in GMT, while its number uses the
    // month being billed. Month 2506 and client 42 give 250642.
    local_time today = get_localtime3(uint32_t(time_ms_now() / 1000), str("GMT"));
    std::string number = "2506";  // the billed month's
    std::string date = text_of(str_format("%04d-%02d-01", today.year, today.month));
    int32_t row = job("invoice");
    EXPECT_EQ(text_of(make_invoice_request(domain, row,
                                        str("    <currency_code>EUR</currency_code>\n"), 42)),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request method=\"invoice.create\">\n"
              "  <invoice>\n    <client_id>42</client_id>\n    <number>" +
                  number + "42</number>\n    <date>" + date +
                  "</date>\n    <currency_code>EUR</currency_code>\n  </invoice>\n</request>\n");
    // The discount only from 1 to 100 percent.
    struct {
        const char* discount;
        bool shown;
    } discounts[] = {{"", false},  {"0", false},  {"150", false}, {"-5", false},
                     {"x", false}, {"100", true}, {"1", true},    {"15", true}};
    for (auto& d : discounts) {
        set_cell(domains, domain, "billing_discount", str(d.discount), false, false);
        std::string request = text_of(make_invoice_request(domain, row, str(), 42));
        std::string element = std::string("<discount>") + d.discount + "</discount>\n";
        EXPECT_EQ(request.find(element) != std::string::npos, d.shown) << d.discount;
        // The first check looks for the exact value, this one for any discount at all: a 150 cut
        // down to 100 would pass the first and fail here.
        EXPECT_EQ(request.find("<discount>") != std::string::npos, d.shown) << d.discount;
    }
    // The domain's customer number counts before the client id.
    set_cell(domains, domain, "billing_number", str("004711"), false, false);
    EXPECT_NE(
        text_of(make_invoice_request(domain, row, str(), 42)).find("<number>" + number + "004711<"),
        std::string::npos);
}

TEST_F(Invoicing, InvoiceNumbers) {
    // Small y, j and m stand for the billed month, March 2025 here, and capital Y, J and M for the
    // current date, 9 July 2026, as does dd. A run of c takes at most that many leading characters
    // of the counter and is not padded: "42" fills cccccc as 42, and "77" under a single c gives
    // 7. Random digits stop at six, and blanks around the pattern are dropped.
    struct {
        const char* pattern;
        const char* counter;
        const char* number;  // "#" stands for any digit
    } cases[] = {
        {"yymmcccccc", "004711", "2503004711"},
        {"yymmcccccc", "42", "250342"},
        {"JJJJ-MM-dd/jjjj-mm", "1", "2026-07-09/2025-03"},
        {"YYMM mm", "1", "2607 03"},
        {"INV-jjjj-mm-r", "1", "INV-2025-03-#"},
        {"rrrrrr", "1", "######"},
        {"rrrrrrr", "1", "######"},
        {"  yy-c  ", "77", "25-7"},
        {"x/cc.c", "12", "x/12.1"},
    };
    for (auto& c : cases) {
        set_setting("fresh_invoice_number", c.pattern);
        std::string got = text_of(make_invoice_number(2026, 7, 9, str(c.counter), 2025, 3));
        std::string want = c.number;
        // The lengths must match before the loop, which indexes both texts by the wanted one.
        ASSERT_EQ(got.size(), want.size()) << c.pattern << " " << got;
        for (size_t i = 0; i < want.size(); i++)
            if (want[i] == '#')
                EXPECT_TRUE(got[i] >= '0' && got[i] <= '9') << c.pattern << " " << got;
            else
                EXPECT_EQ(got[i], want[i]) << c.pattern << " " << got;
    }
    // June 2025 of client 42 with the default pattern.
    set_setting("fresh_invoice_number", "yymmcccccc");
    EXPECT_EQ(text_of(make_invoice_number(2025, 6, 30, str("42"), 2025, 6)), "250642");
}

TEST(InvoicingAnswers, IdsReadFromAnswers) {
    struct {
        const char* body;
        // Every body goes through all three parsers, so an answer meant for one step must give 0
        // in the others. 0 means no usable id, which also covers a number too large for 64 bits.
        int64_t list, create, invoice;
    } cases[] = {
        {clients_11_12, 12, 0, 0},
        {"<response><clients/></response>", 0, 0, 0},
        {"<response><client_id>21</client_id></response>", 0, 21, 0},
        {"<response>\n  <invoice_id> 77 </invoice_id>\n</response>", 0, 0, 77},
        // Another root, no XML, an id inside another element or no number.
        {"<answer><client_id>21</client_id></answer>", 0, 0, 0},
        {"client_id=21", 0, 0, 0},
        {"", 0, 0, 0},
        {"<response><client><client_id>5</client_id></client></response>", 0, 0, 0},
        {"<response><invoice_id>7x</invoice_id></response>", 0, 0, 0},
        {"<response><invoice_id>99999999999999999999</invoice_id></response>", 0, 0, 0},
        {"<response><clients><client><client_id>", 0, 0, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(parse_client_list_response(str(c.body)), c.list) << c.body;
        EXPECT_EQ(parse_client_create_response(str(c.body)), c.create) << c.body;
        EXPECT_EQ(parse_invoice_create_response(str(c.body)), c.invoice) << c.body;
    }
}

TEST_F(Invoicing, KnownClientGetsTheInvoice) {
    int32_t row = job("lookup");
    answer(row, 200, clients_11_12);
    EXPECT_EQ(cell(billjob, row, "status"), "invoice");
    EXPECT_EQ(cell(billjob, row, "clientid"), "12");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_NE(sent()[0].find("<request method=\"invoice.create\">"), std::string::npos);
    EXPECT_NE(sent()[0].find("<client_id>12</client_id>"), std::string::npos);
    // The job's prepared lines come right before the closing invoice tag, which shows that the
    // stored piece was inserted unchanged.
    EXPECT_NE(sent()[0].find("    <lines>\n    </lines>\n  </invoice>"), std::string::npos);

    answer(row, 200, "<response><invoice_id>77</invoice_id></response>");
    // Success removes the row, so a job that still exists is either unfinished or failed.
    EXPECT_FALSE(row_exists(billjob, row));
    EXPECT_TRUE(log_has("Created invoice 77 for bill@example.com"));
}

TEST_F(Invoicing, NewClientIsCreatedFirst) {
    int32_t row = job("lookup");
    answer(row, 200, "<response><clients/></response>");
    // An empty client list is a valid answer, not a failure: it leads to the create step, whose
    // request takes the name and organization from the domain.
    EXPECT_EQ(cell(billjob, row, "status"), "create");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_NE(sent()[0].find("<organization>Lee &amp; Sons</organization>"), std::string::npos);
    answer(row, 200, "<response><client_id>21</client_id></response>");
    EXPECT_EQ(cell(billjob, row, "status"), "invoice");
    EXPECT_EQ(cell(billjob, row, "clientid"), "21");
    // The new client's id leads straight to the second request, the invoice, without another
    // lookup.
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Invoicing, FailuresEndTheJob) {
    struct {
        const char* status;
        int code;
        const char* body;
        const char* logged;
    } cases[] = {
        {"create", 200, "<response><client_id>0</client_id></response>",
         "Could not create freshbooks client bill@example.com"},
        {"invoice", 200, "<response status=\"fail\"/>",
         "Could not create freshbooks invoice for bill@example.com"},
        {"invoice", 200, "not xml", "Could not create freshbooks invoice for bill@example.com"},
        {"lookup", 404, "", "Freshbooks returned 404 client bill@example.com"},
        {"create", 408, "", "Freshbooks returned 408 client bill@example.com"},
        {"invoice", 500, "", "Freshbooks returned 500 for the invoice of bill@example.com"},
    };
    for (auto& c : cases) {
        // Two cases expect the same message, so without a fresh capture the line from an earlier
        // round would satisfy a later one.
        restart_log_capture();
        int32_t row = job(c.status);
        answer(row, c.code, c.body);
        EXPECT_EQ(cell(billjob, row, "status"), "failed") << c.logged;
        EXPECT_TRUE(log_has(c.logged)) << c.logged;
        // A failed job sends nothing more. This holds for a 200 answer without a usable id as well
        // as for error codes.
        EXPECT_EQ(sent().size(), 0u);
    }
    // A provisional code, a job no longer waiting, an unknown or foreign
    // context: nothing changes.
    int32_t row = job("lookup");
    // The body would name client 12, so it is the code 100 alone that keeps the job waiting.
    answer(row, 100, clients_11_12);
    EXPECT_EQ(cell(billjob, row, "status"), "lookup");
    // A job set back to init can still get the late answer to its earlier request; that answer
    // must not mark the new run as failed.
    int32_t rearmed = job("init");
    answer(rearmed, 500, "");
    EXPECT_EQ(cell(billjob, rearmed, "status"), "init");
    answer(rearmed + 100, 500, "");
    // The context has to be a number as a whole; taking just its leading 1 could hit a row that
    // has nothing to do with the answer.
    on_invoicing_response(str("1 or 1"), str(), str(), 500, str(), http_header_list());
    EXPECT_EQ(cell(billjob, row, "status"), "lookup");
    EXPECT_EQ(sent().size(), 0u);
}

}  // namespace calls_billing_invoicing
}  // namespace
