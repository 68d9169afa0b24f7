// The check of the hook tables: after the daemon's wiring every slot is
// filled or stands on a wiring file's list, a slot emptied again is found,
// and so is a listed slot that got filled (it leaves the list) and a
// message that lost its handler.
#include "process/hook_tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/server_dispatch.h"
#include "process/startup.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/dialog_setup_soap.h"
#include "support/paths.h"
#include "web/commands/command_hooks.h"

namespace {
namespace process_hook_tables {

struct only_slots {
    void (*a)();
    int (*b)(int);
};
struct slot_and_number {
    void (*a)();
    int b;
    int c;
};
struct slot_and_pointer {
    void (*a)();
    void* b;
};
static_assert(is_hook_table<only_slots>);
static_assert(is_hook_table<call_port_hook_table>);
static_assert(!is_hook_table<slot_and_number>);
static_assert(!is_hook_table<slot_and_pointer>);
static_assert(!is_hook_table<int>);

// The name of a slot, read from the header that declares its table: the
// struct of the table's "extern" line, its function pointers in order.
std::string slot_name(const hook_finding& f) {
    std::vector<hook_table> tables;
    std::vector<left_empty> empty;
    server_hook_tables(tables, empty);
    control_hook_tables(tables, empty);
    for (const hook_table& t : tables) {
        if (std::string(t.name) != f.table) continue;
        std::ifstream in(std::string(source_dir()) + "/" + t.header);
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        std::string name = t.name;
        std::string type;
        if (name.find("::ops") != std::string::npos) {
            type = "media_object_ops";
        } else {
            size_t at = all.find(" " + name + ";");
            size_t line = all.rfind("extern ", at);
            if (at == std::string::npos || line == std::string::npos) return name;
            type = all.substr(line + 7, at - line - 7);
        }
        size_t start = all.find("struct " + type + " {");
        if (t.slots == 1 || start == std::string::npos) return name;
        std::string body = all.substr(start, all.find("\n};", start) - start);
        int index = 0;
        for (size_t p = body.find("(*"); p != std::string::npos; p = body.find("(*", p + 2)) {
            if (index++ != f.slot) continue;
            return name + "." + body.substr(p + 2, body.find(')', p) - p - 2);
        }
        return name;
    }
    return "?";
}

std::vector<std::string> described(const std::vector<hook_finding>& findings) {
    std::vector<std::string> out;
    for (const hook_finding& f : findings) {
        std::string what = f.table ? slot_name(f) : f.message ? f.message : "a listed slot";
        if (f.listed) what += " is listed as left empty (" + std::string(f.reason) + ")";
        out.push_back(what);
    }
    return out;
}

// The daemon's wiring, done once for the tests of this file.
struct wired : testing::Test {
    static void SetUpTestSuite() { connect_layers(); }
};

TEST_F(wired, every_slot_is_filled_or_listed) {
    EXPECT_EQ(described(unset_hook_slots()), std::vector<std::string>());
}

TEST_F(wired, a_slot_emptied_again_is_found) {
    auto saved = call_port_hooks.start_sending;
    call_port_hooks.start_sending = nullptr;
    std::vector<std::string> found = described(unset_hook_slots());
    call_port_hooks.start_sending = saved;
    EXPECT_EQ(found, std::vector<std::string>({"call_port_hooks.start_sending"}));
    EXPECT_TRUE(unset_hook_slots().empty());
}

TEST_F(wired, a_listed_slot_that_is_filled_leaves_the_list) {
    auto saved = page_hooks.call_port_rows;
    page_hooks.call_port_rows = [](const str&) { return str(); };
    std::vector<std::string> found = described(unset_hook_slots());
    page_hooks.call_port_rows = saved;
    EXPECT_EQ(found, std::vector<std::string>(
                         {"page_hooks.call_port_rows is listed as left empty "
                          "(comes with the call port status rows (sip/callport))"}));
}

TEST_F(wired, a_message_without_its_handler_is_found) {
    set_srv_soap_handler("StartDialog", nullptr);
    std::vector<std::string> found = described(unset_hook_slots());
    set_srv_soap_handler("StartDialog", soap_start_dialog_set);
    EXPECT_EQ(found, std::vector<std::string>({"StartDialog"}));
}

}  // namespace process_hook_tables
}  // namespace
