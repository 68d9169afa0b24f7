// The documents phones read, checked by xmllint: each part of the
// as-feature-event multipart body, and the extension-information document
// with values that need escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/files.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "services/mailbox_mwi.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_mailbox_documents_peer {

// Writes the document to a file in the working directory and lets the shell print the exit status
// of xmllint. If the program is not installed the shell gives another status than 0, so the test
// fails and does not pass unnoticed.
bool well_formed(const std::string& document, const std::string& name) {
    std::string path = name + ".xml";
    write_file(str(document.c_str()), str(path.c_str()));
    return run_command("xmllint --noout " + path + " >/dev/null 2>&1; echo $?") == "0";
}

TEST(MailboxDocuments, feature_events_and_extension_information_are_well_formed) {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");
    // The value holds all five characters that XML escapes, so a document that copies it unchanged
    // is not well formed.
    set_account_setting(account, str("cfa"), str("<&\"'>"));
    set_account_setting(account, str("cfb"), str("50"));
    // Without a subscription to this event there would be nobody to notify. The one row also
    // explains why exactly one SendNotify is expected.
    int32_t r = new_row(registrations, false);
    set_cell(registrations, r, "tuser", str_from_int(account), false, false);
    set_cell(registrations, r, "event", str("as-feature-event"), false, false);
    set_cell(registrations, r, "callid", str("fe"), true, false);
    notify_feature_events(account, true, true, true, true, 0);
    auto notifies = posted_messages::of("SendNotify");
    ASSERT_EQ(notifies.size(), 1u);
    std::string body = text_of(posted_messages::child(notifies[0], "Body"));
    std::string type = text_of(posted_messages::child(notifies[0], "Type"));
    // The boundary is read from the content type: 28 characters after the first quote. In the body
    // each delimiter has "--" in front.
    std::string boundary = "--" + type.substr(type.find('"') + 1, 28);
    std::vector<std::string> parts;
    // A part starts at a delimiter followed by a line end. The closing delimiter has "--" there
    // instead, so the search finds nothing more and the loop ends.
    for (size_t at = body.find(boundary + "\r\n"); at != std::string::npos;) {
        // The headers of a part end with an empty line; the 4 skips its two line ends, and the
        // document begins behind it.
        size_t start = body.find("\r\n\r\n", at) + 4;
        size_t next = body.find(boundary, start);
        parts.push_back(body.substr(start, next - start));
        at = body.find(boundary + "\r\n", next);
    }
    // The four true flags of the call ask for one part each. Without this check a body that could
    // not be split would pass the loop below unseen.
    ASSERT_EQ(parts.size(), 4u) << body;
    for (size_t i = 0; i < parts.size(); i++)
        EXPECT_TRUE(well_formed(parts[i], "part" + std::to_string(i))) << parts[i];

    int32_t m = new_row(messages, false);
    set_cell(messages, m, "user", str_from_int(account), false, false);
    // Quotes, "&" and angle brackets in the display name and the address have to be escaped in the
    // second document too.
    set_cell(messages, m, "from", str("\"A & B <x>\" <sip:201@example.com>"), false, false);
    set_cell(messages, m, "start", time_ms_format(time_ms_now()), false, false);
    set_cell(messages, m, "type", str("vmail"), true, true);
    std::string info = text_of(build_extension_information(account, true, true, true, false));
    EXPECT_TRUE(well_formed(info, "info")) << info;
}

}  // namespace services_mailbox_documents_peer
}  // namespace
