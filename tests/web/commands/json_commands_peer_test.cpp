// The JSON lists that pages hand to their scripts, read back by jq: names
// with quotes, control bytes, UTF-8 and "</script>" keep their values, and
// no value can close the script element around it.
#include "base/format.h"
#include "support/shell.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_json_commands_peer {

using namespace page_test;

class json_commands : public page_fixture {};

const char* const hostile_names[] = {
    "say \"hi\" \\ there",
    "tab\there\x01\x1f",
    "Grüße 電話 \xf0\x9f\x93\x9e",
    "</script><script>window.x=1</script>",
    "a&b<c>d",
};

// The value jq reads at the path, as JSON text (-c keeps it on one line),
// and "ok" on the next line when jq found it.
std::string jq(const std::string& json, const std::string& path) {
    std::string file = temp_file(json);
    std::string out = run_command("jq -e -c '" + path + "' " + file + " 2>&1 && echo ok");
    unlink(file.c_str());
    return out;
}

// What jq prints for the text as a JSON string.
std::string json_text(const std::string& text) {
    std::string file = temp_file(text);
    std::string out = run_command("jq -Rs -c . " + file);
    unlink(file.c_str());
    return out;
}

TEST_F(json_commands, hostile_names_parse_and_keep_their_values) {
    set_cell(domains, 1, "name", str("pbx.example.com"), false, false);
    set_cell(users, 10, "domain", str("1"), false, false);
    set_cell(users, 10, "type", str("extensions"), false, false);
    set_cell(users, 10, "id", str("5"), false, false);
    int row = 1;
    for (const char* name : hostile_names) {
        set_cell(trunks, row, "name", str(name), false, false);
        set_cell(trunks, row, "domain", str("1"), false, false);
        set_cell(accesslist, row, "adr", str("192.0.2.1"), false, false);
        set_cell(accesslist, row, "reason", str(name), false, false);
        set_cell(registrations, row, "domain", str("1"), false, false);
        set_cell(registrations, row, "fuser", str("10"), false, false);
        set_cell(registrations, row, "user_agent", str(name), false, false);
        set_cell(messages, row, "user", str("10"), false, false);
        set_cell(messages, row, "from", str(name), false, false);
        row++;
    }
    log_in(level_admin, 1, 10);
    struct {
        const char* command;
        const char* member;
    } lists[] = {
        {"list_trunks", "name"},
        {"json_access", "reason"},
        {"list_registrations", "ua"},
        {"json_messages", "from"},
    };
    for (auto& list : lists) {
        std::string json = render(std::string("{ssi ") + list.command + "}");
        EXPECT_EQ(json.find('<'), std::string::npos) << json;
        EXPECT_EQ(json.find('>'), std::string::npos) << json;
        EXPECT_EQ(json.find('&'), std::string::npos) << json;
        EXPECT_EQ(jq(json, "length"), "5\nok") << list.command << ": " << json;
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(jq(json, ".[" + std::to_string(i) + "]." + list.member),
                      json_text(hostile_names[i]) + "\nok")
                << list.command << " " << i;
    }
}

}  // namespace web_commands_json_commands_peer
}  // namespace
