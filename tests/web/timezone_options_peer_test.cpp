// The zone lists checked as JSON by Python and as XML by xmllint.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/date_format.h"
#include "base/timezone.h"
#include "support/hex.h"
#include "support/shell.h"
#include "web/pages/translations.h"
#include "web/server/web_sessions.h"
#include "web/timezone_options.h"

namespace {
namespace web_timezone_options_peer {

// Feeds the generated zone lists to independent parsers, so that escaping errors show up which a
// comparison of strings could miss. One zone name holds an ampersand, angle brackets, quotes, a
// backslash and an apostrophe, and must come back unchanged from both formats. Each list goes
// through a temporary file, which is removed at the end.
TEST(ZoneListsPeer, ValidJsonAndXml) {
    clear_timezones();
    load_timezones(
        "<timezones><zone name=\"Zone/B\"/><zone name=\"A &amp; &lt;b&gt; &quot;q&quot; \\ "
        "&apos;\"/><zone name=\"Zone/A\"/></timezones>");
    http_session session;
    std::string json = text_of(get_json_timezone_options(session, "x:y", "Pick", "en"));
    // The JSON options come as bare objects separated by commas, so brackets are added to make an
    // array.
    std::string json_path = temp_file("[" + json + "]");
    std::string out = run_command(
        "python3 -c \"import json,sys; print('|'.join(o['value'] for o in "
        "json.load(open(sys.argv[1]))))\" " +
        json_path + " 2>&1");
    // The leading bar stands for the empty value of the "Pick" entry.
    EXPECT_EQ(out, "|A & <b> \"q\" \\ '|GMT|Zone/A|Zone/B") << json;

    std::string list_path = temp_file(text_of(get_timezone_list()));
    out = run_command("python3 -c \"import json,sys; print(len(json.load(open(sys.argv[1]))))\" " +
                      list_path + " 2>&1");
    // Three loaded zones and GMT; this list has no empty choice.
    EXPECT_EQ(out, "4");

    std::string html = text_of(get_timezone_options(session, "x:y", "Pick", "en"));
    std::string html_path = temp_file(html);
    // XPath counts from 1: "Pick", Zone/B, the odd name, Zone/A, GMT.
    out = run_command("xmllint --xpath 'string(/select/option[4]/@value)' " + html_path + " 2>&1");
    EXPECT_EQ(out, "Zone/A") << html;
    out = run_command("xmllint --xpath 'count(/select/option)' " + html_path + " 2>&1");
    EXPECT_EQ(out, "5") << html;
    out = run_command("xmllint --xpath 'string(/select/option[3]/@value)' " + html_path + " 2>&1");
    EXPECT_EQ(out, "A & <b> \"q\" \\ '") << html;
    for (auto& p : {json_path, list_path, html_path})
        unlink(p.c_str());
    clear_timezones();
}

}  // namespace web_timezone_options_peer
}  // namespace
