// A caller leaves a message in a mailbox of the running daemon: a sipp
// phone of another extension dials the mailbox prefix and the extension,
// waits out the greeting and the beep and speaks A-law audio; the message
// is stored as a GSM WAV file of 8 kHz mono, its row names the caller's
// Call-ID, and the owner's message-waiting state counts it. A sipp phone
// subscribed to the mailbox's message summary gets the exact NOTIFY bodies,
// aiosmtpd gets the message by mail at both of the owner's addresses (read
// by Python's email and by munpack), and a text-message gateway stand-in
// one GET per cell number. The owner then calls the mailbox, types the PIN
// and saves the message with RFC 2833 keys. A full mailbox turns the
// caller away and mails its owner. A fax machine (libspandsp's T.38
// terminal) sends two pages into a mailbox, and the owner gets them by mail
// as a PDF of two pages.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/media/calling_fax.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/mail_server.h"

namespace {
namespace process_voicemail_peer {

using namespace daemon_fixture;

// The message-summary bodies the watching phone logged (byte for byte), in
// the order received, a body sent again after the same one counted once.
std::vector<std::string> summaries(const std::string& log_file) {
    std::string log = read_all(log_file);
    std::vector<std::string> bodies;
    for (size_t at = log.find("BODY:"); at != std::string::npos; at = log.find("BODY:", at)) {
        size_t end = log.find(":END", at);
        if (end == std::string::npos) break;
        std::string body = log.substr(at + 5, end - at - 5);
        if (bodies.empty() || bodies.back() != body) bodies.push_back(body);
        at = end;
    }
    return bodies;
}

TEST(voicemail_peer, a_caller_leaves_a_message) {
    mail_server smtp;
    ASSERT_TRUE(smtp.ready());
    work_dir gateway_log;
    int gateway = free_port();
    background_command sms("exec python3 " + std::string(source_dir()) +
                           "/tests/process/ivr_service.py " + std::to_string(gateway) + " " +
                           gateway_log.path + " text OK");
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, gateway); }));
    sip_daemon d(
        smtp.settings() + "<sms_adr>http://127.0.0.1:" + std::to_string(gateway) +
            "/send?user=u&amp;key=k&amp;to={to}&amp;text={text}&amp;utf={text-utf}</sms_adr>",
        {"<password>pw-201-secret</password>",
         "<password>pw-202-secret</password><mb_pin>1234</mb_pin><name_use>true</name_use>"
         "<email_address>owner@example.com; desk@example.com</email_address>"
         "<email_vmail>attach</email_vmail><cell_dis>+4915112345 +4917154321</cell_dis>"
         "<mb_offer_cell>false</mb_offer_cell>"},
        "<mb_prefix>8</mb_prefix>");
    ASSERT_TRUE(d.ready) << d.log();

    // The owner's phone watches the message summary of its mailbox: the
    // first NOTIFY tells the empty state.
    int watcher = free_loopback_port();
    std::string watch_trace = d.trace_path("watch", watcher);
    std::string watch_log = watch_trace + ".bodies";
    background_command watch(
        d.sipp("subscribe_mwi.xml", watcher,
               "-key user 202 -key target 202 -au 202 -ap pw-202-secret -trace_logs -log_file " +
                   watch_log,
               watch_trace));
    ASSERT_TRUE(eventually([&] { return summaries(watch_log).size() == 1; }))
        << read_all(watch_trace) << d.log();
    EXPECT_EQ(summaries(watch_log)[0],
              "Messages-Waiting: no\r\nMessage-Account: sip:8202@example.com\r\n");

    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp(
        "call_deposit.xml", port,
        "-s 8202 -key user 201 -au 201 -ap pw-201-secret -mp " + std::to_string(free_media_ports()),
        d.trace_path("deposit", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    std::string call_id = sip_call_id(trace);
    ASSERT_FALSE(call_id.empty()) << trace;

    // The stored message: a "vmail" row of extension 202 (user row 2) with
    // the caller's Call-ID, once the server half reported its file.
    ASSERT_TRUE(eventually([&] { return d.rows("messages", "<avail>true</avail>") == 1; }))
        << d.log();
    auto rows = rows_holding(d.dir.path + "/messages", "<type>vmail</type>");
    ASSERT_EQ(rows.size(), 1u) << d.log();
    const std::string& row = rows[0].second;
    EXPECT_NE(row.find("<user>2</user>"), std::string::npos) << row;
    EXPECT_NE(row.find("<callid>" + call_id + "</callid>"), std::string::npos) << row;
    size_t at = row.find("<filename>"), end = row.find("</filename>");
    ASSERT_NE(at, std::string::npos) << row;
    std::string file = d.dir.path + "/" + row.substr(at + 10, end - at - 10);
    std::string info = run_command("soxi " + file + " 2>&1");
    EXPECT_NE(info.find("GSM"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    double seconds = atof(run_command("soxi -D " + file).c_str());
    EXPECT_GT(seconds, 3.5) << info;
    EXPECT_LT(seconds, 9.0) << info;
    EXPECT_TRUE(eventually([&] {
        return d.rows("extensions", "<vm_indicator>1/0 (0/0)</vm_indicator>") == 1;
    })) << d.log();
    ASSERT_TRUE(eventually([&] { return summaries(watch_log).size() == 2; }))
        << read_all(watch_trace) << d.log();
    EXPECT_EQ(summaries(watch_log)[1],
              "Messages-Waiting: yes\r\nMessage-Account: sip:8202@example.com\r\n"
              "Voice-Message: 1/0 (0/0)\r\n");

    // One mail for each address, each with a boundary of its own, read
    // whole by Python's email and by munpack.
    auto mails = smtp.mails(2);
    ASSERT_EQ(mails.size(), 2u) << d.log();
    std::vector<std::string> boundaries;
    for (auto& [name, text] : mails) {
        EXPECT_EQ(run_command("/usr/bin/python3 " + std::string(source_dir()) +
                              "/tests/process/voicemail_mail_check.py " + smtp.mail.path + "/" +
                              name + " " + file),
                  "ok")
            << text.substr(0, 3000);
        size_t b = text.find("boundary=\"");
        ASSERT_NE(b, std::string::npos) << text.substr(0, 3000);
        boundaries.push_back(text.substr(b + 10, text.find('"', b + 10) - b - 10));
        work_dir unpacked;
        run_command("cd " + unpacked.path + " && munpack -q " + smtp.mail.path + "/" + name +
                    " >/dev/null 2>&1");
        std::string attached = unpacked.path + "/" + file.substr(file.rfind('/') + 1);
        EXPECT_EQ(run_command("cmp " + attached + " " + file + " && echo same"), "same")
            << run_command("ls " + unpacked.path);
    }
    EXPECT_NE(boundaries[0], boundaries[1]);
    std::string recipients = run_command("cat " + smtp.mail.path + "/*.env");
    EXPECT_NE(recipients.find("owner@example.com"), std::string::npos) << recipients;
    EXPECT_NE(recipients.find("desk@example.com"), std::string::npos) << recipients;

    // The text message: one GET per cell number, the text in the template's
    // encodings, its UTF-16 form the same text.
    ASSERT_TRUE(eventually([&] {
        return access((gateway_log.path + "/2.head").c_str(), F_OK) == 0;
    })) << d.log();
    std::vector<std::string> numbers;
    for (int n : {1, 2}) {
        std::string head = read_all(gateway_log.path + "/" + std::to_string(n) + ".head");
        std::string line = head.substr(0, head.find('\n'));
        ASSERT_EQ(line.rfind("GET /send?user=u&key=k&to=%2b49", 0), 0u) << line;
        numbers.push_back(line.substr(26, line.find('&', 26) - 26));
        std::string url = line.substr(4, line.rfind(' ') - 4);
        EXPECT_EQ(run_command("/usr/bin/python3 -c \"import sys, urllib.parse as u; "
                              "q = u.parse_qs(u.urlsplit(sys.argv[1]).query); "
                              "t = q['text'][0]; "
                              "print(t.startswith('New voicemail from') and "
                              "bytes.fromhex(q['utf'][0]).decode('utf-16-le') == t)\" '" +
                              url + "'"),
                  "True")
            << line;
    }
    EXPECT_TRUE((numbers == std::vector<std::string>{"%2b4915112345", "%2b4917154321"}) ||
                (numbers == std::vector<std::string>{"%2b4917154321", "%2b4915112345"}))
        << numbers[0] << " " << numbers[1];
    EXPECT_FALSE(access((gateway_log.path + "/3.head").c_str(), F_OK) == 0);

    port = free_loopback_port();
    code = d.run_sipp(
        "call_retrieve.xml", port,
        "-s 8202 -key user 202 -au 202 -ap pw-202-secret -mp " + std::to_string(free_media_ports()),
        d.trace_path("retrieve", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_TRUE(eventually([&] {
        return d.rows("extensions", "<vm_indicator>0/1 (0/0)</vm_indicator>") == 1;
    })) << d.log();
    EXPECT_EQ(d.rows("messages", "<new>false</new>"), 1u) << d.log();
    ASSERT_TRUE(eventually([&] { return summaries(watch_log).size() == 3; }))
        << read_all(watch_trace) << d.log();
    EXPECT_EQ(summaries(watch_log)[2],
              "Messages-Waiting: no\r\nMessage-Account: sip:8202@example.com\r\n"
              "Voice-Message: 0/1 (0/0)\r\n");
}

// A mailbox of three new messages with room for three: the caller hears
// that it is full and is hung up on, nothing is stored, and the owner gets
// the notice with the count by mail.
TEST(voicemail_peer, a_full_mailbox_turns_the_caller_away_and_mails_the_owner) {
    mail_server smtp;
    ASSERT_TRUE(smtp.ready());
    std::vector<std::pair<std::string, std::string>> rows;
    for (int n = 1; n <= 3; n++) {
        std::string file = "recordings/msg" + std::to_string(n) + ".wav";
        rows.push_back({file, "RIFF"});
        rows.push_back({"messages/" + std::to_string(n) + ".xml",
                        "<row><user>2</user><type>vmail</type><new>true</new><filename>" + file +
                            "</filename></row>"});
    }
    sip_daemon d(smtp.settings(),
                 {"<password>pw-201-secret</password>",
                  "<mb_size>3</mb_size><email_address>owner@example.com</email_address>"
                  "<email_mb_full>true</email_mb_full>"},
                 "<mb_prefix>8</mb_prefix>", rows);
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp(
        "call_mailbox_full.xml", port,
        "-s 8202 -key user 201 -au 201 -ap pw-201-secret -mp " + std::to_string(free_media_ports()),
        d.trace_path("full", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_EQ(d.rows("messages", "<type>vmail</type>"), 3u) << d.log();
    EXPECT_TRUE(d.log_has("Sent mailbox full email for extension 202")) << d.log();

    // Beside the missed-call notice, the one that says the mailbox is full.
    auto mails = smtp.mails(2);
    ASSERT_EQ(mails.size(), 2u) << d.log();
    size_t full = mails[0].second.find("Your mailbox 202 is full") != std::string::npos ? 0 : 1;
    const std::string& mail = mails[full].second;
    EXPECT_NE(mail.find("Your mailbox 202 is full"), std::string::npos) << mail;
    std::string page = run_command(
        "/usr/bin/python3 -c \"import email, sys; m = email.message_from_binary_file("
        "open(sys.argv[1], 'rb')); p = [x for x in m.walk() if x.get_content_type() == "
        "'text/html'][0]; print(p.get_payload(decode=True).decode())\" " +
        smtp.mail.path + "/" + mails[full].first);
    EXPECT_NE(page.find("it holds 3 messages"), std::string::npos) << page;
}

// Three wrong PINs end the call: the daemon hangs up and logs it.
TEST(voicemail_peer, wrong_pins_end_the_call) {
    sip_daemon d("", {"<password>pw-201-secret</password><mb_pin>9876</mb_pin>"},
                 "<mb_prefix>8</mb_prefix>");
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp(
        "call_mailbox_wrong_pins.xml", port,
        "-s 8201 -key user 201 -au 201 -ap pw-201-secret -mp " + std::to_string(free_media_ports()),
        d.trace_path("wrong-pins", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_TRUE(d.log_has("User 201@example.com failed 2 times trying to access the mailbox"))
        << d.log();
}

// Runs the calling fax on the real clock: a tick every 20 ms, what arrives
// in between handed over as it comes. False when it did not end within the
// seconds.
bool send_fax_on_real_clock(calling_fax& f, int seconds) {
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + std::chrono::seconds(seconds);
    auto next = clock::now();
    while (!f.finished()) {
        if (clock::now() > end) return false;
        next += std::chrono::milliseconds(20);
        f.tick(false);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now());
            if (left.count() <= 0) break;
            pollfd p{udp_socket(f.socket), POLLIN, 0};
            if (poll(&p, 1, int(left.count())) > 0) f.take_arrived();
        }
        f.take_arrived();
    }
    return true;
}

// A fax machine calls the mailbox 8202 and re-INVITEs to T.38 during the
// greeting; libspandsp's terminal sends two pages, and the owner's mail
// carries them as an application/pdf attachment of two pages.
TEST(voicemail_peer, a_fax_reaches_the_owner_as_a_pdf) {
    mail_server smtp;
    ASSERT_TRUE(smtp.ready());
    sip_daemon d(smtp.settings(),
                 {"<password>pw-201-secret</password>",
                  "<email_address>owner@example.com</email_address>"},
                 "<mb_prefix>8</mb_prefix>");
    ASSERT_TRUE(d.ready) << d.log();
    temp_folder pages;
    std::string tiff = draw_fax_pages(pages);
    calling_fax f;
    int port = free_loopback_port();
    std::string trace_file = d.trace_path("fax", port);
    background_command machine(
        d.sipp("call_mailbox_fax.xml", port,
               "-s 8202 -key user 201 -au 201 -ap pw-201-secret -key t38_port " +
                   std::to_string(f.port()) + " -mp " + std::to_string(free_media_ports()),
               trace_file));
    std::string answer;
    ASSERT_TRUE(eventually([&] {
        answer = read_all(d.dir.path + "/t38_answer_port");
        return !answer.empty();
    })) << read_all(trace_file) << d.log();
    adr_port mailbox;
    adr_port_init(mailbox, parse_ip_adr(str("127.0.0.1")), atoi(answer.c_str()));
    f.send_to(mailbox);
    f.start(tiff);
    ASSERT_TRUE(send_fax_on_real_clock(f, 120)) << read_all(trace_file) << d.log();
    EXPECT_EQ(f.completion, T30_ERR_OK) << t30_completion_code_to_str(f.completion);
    EXPECT_EQ(f.pages, 2);

    auto mails = smtp.mails(1);
    ASSERT_EQ(mails.size(), 1u) << d.log();
    std::string pdf = pages.file("mailed.pdf");
    run_command("/usr/bin/python3 -c \"import email, sys; m = email.message_from_binary_file("
                "open(sys.argv[1], 'rb')); p = [x for x in m.walk() if x.get_content_type() == "
                "'application/pdf'][0]; open(sys.argv[2], 'wb').write(p.get_payload(decode=True))"
                "\" " +
                smtp.mail.path + "/" + mails[0].first + " " + pdf);
    std::string info = run_command("pdfinfo '" + pdf + "'");
    size_t count = info.find("Pages:");
    ASSERT_NE(count, std::string::npos) << info << d.log();
    EXPECT_EQ(atoi(info.c_str() + count + 6), 2) << info;
    EXPECT_EQ(pages_matching_drawn(pages, pdf), 2);
}

}  // namespace process_voicemail_peer
}  // namespace
