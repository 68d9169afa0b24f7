// Conference invitations to python3-aiosmtpd, read back with Python's email
// module and python3-icalendar: one request per invitee with the PIN of its
// role, the moderator as CHAIR, a title with ",;" and a line break that
// comes back as it was typed, and the published form for download; the
// participant list mail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "interfaces/conference_mail.h"
#include "interfaces/smtp_client.h"
#include "services/conference_schedule.h"
#include "store/row_query.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/interfaces/smtp_peer.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace interfaces_conference_mail_peer {

// One JSON line per calendar file or mail: the calendar as icalendar reads
// it, and of a mail its recipient, subject and content type; "long" counts
// the physical lines above 75 octets.
const char* const calendar_check = R"PY(
import email, email.policy, json, os, sys
import icalendar

def calendar(raw):
    cal = icalendar.Calendar.from_ical(raw)
    ev = [c for c in cal.walk() if c.name == "VEVENT"][0]
    att = ev.get("ATTENDEE", [])
    if not isinstance(att, list):
        att = [att]
    return {"method": str(cal.get("METHOD")), "summary": str(ev.get("SUMMARY")),
            "description": str(ev.get("DESCRIPTION")), "location": str(ev.get("LOCATION")),
            "uid": str(ev.get("UID")), "organizer": str(ev.get("ORGANIZER", "")),
            "start": ev.decoded("DTSTART").strftime("%Y%m%dT%H%M%SZ"),
            "attendees": [[str(a), str(a.params.get("ROLE"))] for a in att],
            "long": sum(1 for l in raw.split(b"\r\n") if len(l) > 75)}

target = sys.argv[1]
if os.path.isfile(target):
    print(json.dumps(calendar(open(target, "rb").read())))
    sys.exit(0)
for name in sorted(f for f in os.listdir(target) if f.endswith(".eml")):
    msg = email.message_from_bytes(open(os.path.join(target, name), "rb").read(),
                                   policy=email.policy.default)
    out = {"to": msg["To"].addresses[0].addr_spec, "subject": str(msg["Subject"]),
           "type": msg.get_content_type(), "method": msg.get_param("method") or ""}
    if msg.get_content_type() == "text/calendar":
        out.update(calendar(msg.get_payload(decode=True)))
    else:
        out["html"] = msg.get_content()
    print(json.dumps(out))
)PY";

// Reads a whole file without changing its line ends. One that cannot be opened gives an empty
// string.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Serves the mail templates from the source tree's html directory in place of the usual lookup,
// with no modification time. The content is handed on by length and not as a terminated string.
str shipped_file(const str& name, str& modified, int, int) {
    str_clear(modified);
    std::string t = read_text(std::string(source_dir()) + "/html/" + text_of(name));
    return str(t.data(), int(t.size()));
}

// Sets up a scheduled conference room with a moderator and a colleague, a mail server that saves
// to a directory, and the hook that leads from schedule to mail. A test creates a schedule or
// calls, waits with run_until_mails, and has parsed() read back what was saved. The expectations
// thus rest on what Python's parsers understand and not on the raw text that was sent.
struct ConferenceMailPeer : testing::Test {
    // Declared first, since the accounts below are created by member initialisers and need the
    // store; each of them in turn needs domain.
    call_store store;
    int domain = make_domain("example.com");
    int moderator = make_account(domain, "201", "extensions");
    int colleague = make_account(domain, "202", "extensions");
    int room = make_account(domain, "800", "conferences");
    std::string out;
    int smtp_port = free_loopback_port();
    pid_t smtp = -1;
    // Remembers the lookup in force before the constructor's body swaps it, for the destructor to
    // restore.
    str (*previous_lookup)(const str&, str&, int, int) = web_file_lookup;

    ConferenceMailPeer() {
        drop_all_rows(schedules);
        set_log_level(LOG_EMAIL, str("9"));
        set_log_level(LOG_APP, str("9"));
        // The client map is global. Connections are released first, because clear() drops the
        // entries that hold them.
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
        web_file_lookup = shipped_file;
        // create_conference_schedule reaches the mail code through this hook. The first test sends
        // nothing itself and relies on it.
        conference_schedule_hooks.send_conference_invitations = send_conference_invitations;
        out = store.dir.path + "/mail";
        mkdir(out.c_str(), 0700);
        // Started once its directory exists; the port chosen above also goes into email_smtp, so
        // both sides agree on it.
        smtp = smtp_peer::start_server(smtp_port, out);
        set_setting("email_smtp", ("127.0.0.1:" + std::to_string(smtp_port)).c_str());
        set_setting("email_global", "true");
        set_setting("email_from", "PBX <pbx@pbx.test>");
        set_setting("smtp_starttls", "false");
        // The user's "id" cell leads to the row in conferences that belongs to the room account.
        int32_t conference = str_to_int(get(users, room, "id"));
        set_cell(conferences, conference, "type", str("scheduled"), false, false);
        // Comma and semicolon are separators in iCalendar text, so the name comes back whole from
        // the location only if they were escaped.
        set_cell(conferences, conference, "name", str("Blue, the big; one"), false, false);
        set_cell(extensions, get_extension_id(moderator), "email_address",
                 str("Mo Derator <mod@example.com>; other@example.com"), true, false);
        set_cell(extensions, get_extension_id(colleague), "email_address", str("bob@example.com"),
                 true, false);
    }
    // Stops the server, releases the connections and restores the lookup. Assigning {} empties all
    // the hooks, so schedules made by later tests do not end up in the mail code.
    ~ConferenceMailPeer() override {
        smtp_peer::stop_server(smtp);
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
        web_file_lookup = previous_lookup;
        conference_schedule_hooks = {};
    }
    int arrived() const { return smtp_peer::saved_mails(out); }
    bool run_until_mails(int n) { return smtp_peer::run_until_mails(out, n); }
    // Accepts a directory of mails or a single calendar file, as the script does. Error output is
    // merged into the result, so a Python traceback arrives as lines that are not the expected
    // JSON.
    static std::vector<json> parsed(const std::string& target) {
        std::string script = temp_file(calendar_check);
        std::string lines = run_command("/usr/bin/python3 " + script + " " + target + " 2>&1");
        unlink(script.c_str());
        std::vector<json> found;
        std::stringstream s(lines);
        for (std::string line; std::getline(s, line);) {
            json j = json_from_text(str(line.data(), int(line.size())));
            // A calendar has a summary and any other mail its html; a line with neither is printed
            // as the failure's message.
            EXPECT_TRUE(json_has_string(j, str("summary")) || json_has_string(j, str("html")))
                << line;
            found.push_back(j);
        }
        return found;
    }
    static std::string field(const json& j, const char* name) {
        return text_of(json_get_string(j, str(name)));
    }
    // Joins the captured lines into one text, for searching and for explaining failed assertions.
    static std::string log_text() {
        std::string all;
        for (const std::string& line : captured_log_lines())
            all += line + "\n";
        return all;
    }
};

TEST_F(ConferenceMailPeer, every_invitee_gets_a_request_with_the_pin_of_its_role) {
    // Separators and a line break in one title: the calendar must return it unchanged, while the
    // mail subject shows a space in place of the break.
    const char* title = "Q1, plan; review\nand budget";
    int32_t row = create_conference_schedule(
        str_from_int(moderator), str("800"), str("6/20/27"), str("10:00"), str("11:30"), str(title),
        str("202; mod@example.com ;; outsider@example.org;nobody"), str(""), str("false"), str(""),
        str(""), str("false"));
    ASSERT_NE(row, 0);
    // Unusable invitees are logged while the schedule is being created, so this can be checked
    // before any mail has arrived.
    EXPECT_NE(log_text().find("nobody is neither a user nor a valid email address. Not sending "
                              "the conf invitation"),
              std::string::npos)
        << log_text();
    ASSERT_TRUE(run_until_mails(3)) << log_text();
    std::vector<json> m = parsed(out);
    ASSERT_EQ(m.size(), 3u);
    // Read from the stored row, since the test does not choose the PINs itself.
    std::string upin = text_of(get(schedules, row, "upin")), mpin = text_of(get(schedules, row, "mpin"));
    int moderator_mails = 0;
    for (const json& mail : m) {
        std::string to = field(mail, "to");
        // The role is derived from the recipient, so the checks do not depend on the order in
        // which the mails arrive.
        bool is_moderator = to == "mod@example.com";
        // Adds 1 for the moderator's mail and 0 for the others; the sum is compared with 1 after
        // the loop.
        moderator_mails += is_moderator;
        EXPECT_EQ(field(mail, "type"), "text/calendar") << to;
        EXPECT_EQ(field(mail, "method"), "REQUEST") << to;
        EXPECT_EQ(field(mail, "summary"), title) << to;
        EXPECT_EQ(field(mail, "location"), "Conference room Blue, the big; one, dial 800") << to;
        // 6/20/27 at 10:00 becomes 20 June 2027, 10:00 UTC, so no offset applies here.
        EXPECT_EQ(field(mail, "start"), "20270620T100000Z") << to;
        EXPECT_EQ(field(mail, "uid"), text_of(schedule_uid(row))) << to;
        EXPECT_EQ(field(mail, "organizer"), "MAILTO:mod@example.com") << to;
        std::string description = field(mail, "description");
        EXPECT_NE(description.find(title), std::string::npos) << description;
        // The moderator's mail shows mpin, the others upin. The check after the next one makes
        // sure that the other role's PIN does not appear, or a participant could join as
        // moderator.
        EXPECT_NE(description.find("PIN " + (is_moderator ? mpin : upin)), std::string::npos)
            << description;
        EXPECT_EQ(description.find(is_moderator ? upin : mpin), std::string::npos) << description;
        // Compares two truth values, so the sentence must be there for the moderator and must be
        // missing for everyone else.
        EXPECT_EQ(description.find("You are the moderator") != std::string::npos, is_moderator);
        EXPECT_NE(field(mail, "subject").find("Q1, plan; review and budget"), std::string::npos)
            << field(mail, "subject");
        // iCalendar asks for lines to be folded at 75 octets; the script counts the physical lines
        // that exceed this.
        EXPECT_EQ(json_get_number(mail, str("long")), 0) << to;
        const json& attendees = json_get_array(mail, str("attendees"));
        ASSERT_EQ(attendees.array.size(), 3u) << to;
        // Every mail lists all three attendees in the order of the invitee list, each as a pair of
        // address and role.
        const char* expected[][2] = {{"MAILTO:bob@example.com", "REQ-PARTICIPANT"},
                                     {"MAILTO:mod@example.com", "CHAIR"},
                                     {"MAILTO:outsider@example.org", "REQ-PARTICIPANT"}};
        for (size_t i = 0; i < 3; i++) {
            EXPECT_EQ(text_of(attendees.array[i].array[0].text), expected[i][0]);
            EXPECT_EQ(text_of(attendees.array[i].array[1].text), expected[i][1]);
        }
    }
    EXPECT_EQ(moderator_mails, 1);
    // The log names the schedule, never its PINs.
    EXPECT_EQ(log_text().find(mpin), std::string::npos);
    EXPECT_EQ(log_text().find(upin), std::string::npos);

    // The download: published, the participant PIN, nobody listed.
    std::string file = store.dir.path + "/meeting.ics";
    str published = post_conference_invitation(row);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when parsed() opens it. Binary mode keeps the CRLF line ends.
    std::ofstream(file, std::ios::binary).write(str_data(published), str_length(published));
    std::vector<json> d = parsed(file);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(field(d[0], "method"), "PUBLISH");
    EXPECT_EQ(field(d[0], "summary"), title);
    EXPECT_EQ(field(d[0], "uid"), text_of(schedule_uid(row)));
    // The script gives an empty string when the calendar has no ORGANIZER.
    EXPECT_EQ(field(d[0], "organizer"), "");
    EXPECT_TRUE(json_get_array(d[0], str("attendees")).array.empty());
    EXPECT_NE(field(d[0], "description").find("PIN " + upin), std::string::npos);
    EXPECT_EQ(field(d[0], "description").find(mpin), std::string::npos);
}

TEST_F(ConferenceMailPeer, no_moderator_no_invitation) {
    // Created without invitees, so that creating it sends nothing; the address and the missing
    // moderator are then written straight into the row.
    int32_t row = create_conference_schedule(str_from_int(moderator), str("800"), str("6/20/27"),
                                             str("10:00"), str("11:30"), str("x"), str(""), str(""),
                                             str("false"), str(""), str(""), str("false"));
    ASSERT_NE(row, 0);
    set_cell(schedules, row, "emails", str("bob@example.com"), false, false);
    set_cell(schedules, row, "moderator", str("0"), false, false);
    // Leaves only the lines of the explicit call below, so the message found cannot stem from
    // creating the schedule.
    restart_log_capture();
    send_conference_invitations(row);
    // The download depends on a moderator as well, and yields an empty string without one.
    EXPECT_TRUE(str_is_empty(post_conference_invitation(row)));
    EXPECT_NE(log_text().find("Cannot send conference invitation because there is no moderator"),
              std::string::npos);
    EXPECT_EQ(arrived(), 0);
}

TEST_F(ConferenceMailPeer, participant_list_names_every_call_of_the_conference) {
    int32_t first = make_call(domain, "c1", "conference", "p1");
    int32_t second = make_call(domain, "c2", "conference", "p2");
    int32_t elsewhere = make_call(domain, "c3", "conference", "p3");
    // The ampersand has to appear escaped in the table, as "a&#38;b"; the display name "Eve" is
    // not what the row shows.
    set_cell(cobjs, second, "from", str("\"Eve\" <sip:a&b@example.com>"), false, false);
    for (int32_t c : {first, second, elsewhere}) {
        set_cell(cobjs, c, "iu", str_from_int(room), false, false);
        // All three calls share iu and differ in i4. Only the two with -800 are expected in the
        // list.
        set_cell(cobjs, c, "i4", str(c == elsewhere ? "-9" : "-800"), false, false);
    }
    // 1781524805 is 15 June 2026, 12:00:05 UTC. The second call gets no such value, and its row is
    // expected to show 1970/01/01 00:00:00.
    set_cell(cobjs, first, "i5", str("1781524805"), false, false);
    // One call is enough to find the others of its conference; the mail goes to the address of the
    // account given second.
    email_conference_participants(first, colleague);
    ASSERT_TRUE(run_until_mails(1)) << log_text();
    std::vector<json> m = parsed(out);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(field(m[0], "to"), "bob@example.com");
    EXPECT_EQ(field(m[0], "subject"), "Participants of conference 800");
    std::string html = field(m[0], "html");
    EXPECT_NE(html.find("<tr><td>2026/06/15 12:00:05</td><td>201</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<tr><td>1970/01/01 00:00:00</td><td>a&#38;b</td>"), std::string::npos)
        << html;
    EXPECT_LT(html.find("201"), html.find("a&#38;b"));
    // Counts the data rows by their opening tags, each search starting one past the last hit. Two
    // rows mean that the call with -9 was left out.
    size_t rows = 0;
    for (size_t at = html.find("<tr><td>"); at != std::string::npos;
         at = html.find("<tr><td>", at + 1))
        rows++;
    EXPECT_EQ(rows, 2u) << html;
}

}  // namespace interfaces_conference_mail_peer
}  // namespace
