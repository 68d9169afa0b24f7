// The user-state and call-state objects and where they go: the call code
// of an extension, the calls of groups with their pickup codes, the calls
// of a domain seen by an account, and the websocket clients that get them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_presence.h"
#include "calls/state_pushes.h"
#include "support/hex.h"
#include "tests/calls/presence_fixture.h"

namespace {
namespace calls_state_pushes {

struct StatePushes : testing::Test, presence_store {
    ~StatePushes() override { state_push_hooks = {}; }
    std::string state_of(int account, bool json) {
        return text_of(format_extension_state(account, json));
    }
};

TEST_F(StatePushes, extension_call_codes) {
    struct {
        std::vector<const char*> leg_states;
        const char* code;
    } cases[] = {
        {{}, ""},
        {{"terminated"}, ""},
        {{"ringback", "alerting"}, "alerting"},
        {{"onhold", "holding"}, "holding"},
        {{"ringback", "weird"}, "ringback"},
        {{"onhold", "connected"}, "connected"},
    };
    for (const auto& c : cases) {
        for (int32_t leg : select_all_rows(legs))
            delete_row(legs, leg);
        for (const char* s : c.leg_states) {
            int32_t leg = new_row(legs, false);
            set_cell(legs, leg, "ext", str_from_int(ext40), false, false);
            set_cell(legs, leg, "state", str(s), false, false);
        }
        std::string code = *c.code ? std::string(",\"code\":\"") + c.code + "\"" : "";
        EXPECT_EQ(state_of(ext40, true), code + ",\"registered\":false,\"dnd\":false");
        std::string xml = *c.code ? std::string("<code>") + c.code + "</code>\r\n" : "";
        EXPECT_EQ(state_of(ext40, false),
                  xml + "<registered>false</registered>\r\n<dnd>false</dnd>\r\n");
    }
    subscribe(ext40, ext40, "");
    set_extension(ext40, "dnd", "true");
    EXPECT_EQ(state_of(ext40, true), ",\"code\":\"connected\",\"registered\":true,\"dnd\":true");
}

TEST_F(StatePushes, service_calls_with_pickup_codes) {
    int hunt = make_account(domain, "600", "hunts");
    int acd = make_account(domain, "700", "acds");
    int room = make_account(domain, "800", "conferences");
    set_cell(domains, domain, "code_connect", str("*601"), false, false);
    EXPECT_EQ(state_of(hunt, true), "");
    struct {
        int account;
        const char* is;
        bool listed, pickup;
    } cases[] = {
        {hunt, "", false, false}, {hunt, "ringing", true, true}, {hunt, "connected", true, false},
        {acd, "", false, false},  {acd, "next", true, true},     {acd, "connected", true, false},
        {room, "", true, false},
    };
    for (const auto& c : cases) {
        for (int32_t call : select_all_rows(cobjs))
            delete_row(cobjs, call);
        int32_t call = call_between(ext41, c.account, "connected");
        set_cell(cobjs, call, "is", str(c.is), false, false);
        std::string entry = "{\"from\":\"\\\"Caller 41\\\" <sip:41@example.com>\",\"to\":\"<sip:" +
                            text_of(get_account_user(c.account)) +
                            "@example.com>\",\"state\":\"connected\"";
        if (c.pickup) entry += ",\"pickup\":\"*601" + text_of(get(cobjs, call, "leg")) + "\"";
        std::string want = std::string(",\"calls\":[") + (c.listed ? entry + "}" : "") + "]";
        EXPECT_EQ(state_of(c.account, true), want) << c.is;
    }
}

TEST_F(StatePushes, call_state_of_a_domain_and_an_account) {
    EXPECT_EQ(text_of(format_call_state_json(domain, 0)), "{\"action\":\"call-state\",\"calls\":[]}");
    int32_t call = call_between(ext41, ext40, "connected");
    int trunk = make_trunk(domain, "carrier");
    int32_t second = get_primary_leg(call) + 1;
    set_cell(legs, second, "trunk", str_from_int(trunk), false, false);
    set_cell(legs, second, "rm", str("a b zz m"), false, false);
    set_cell(legs, second, "state", str("holding"), false, false);
    set_cell(cobjs, call, "cmc", str("77"), false, false);
    std::string id = std::to_string(call);
    EXPECT_EQ(text_of(format_call_state_json(domain, ext40)),
              "{\"action\":\"call-state\",\"calls\":[{\"id\":" + id +
                  ",\"from\":\"\\\"Caller 41\\\" <sip:41@example.com>\",\"to\":\"<sip:40@example."
                  "com>\",\"start\":\"\",\"domain\":\"example.com\",\"rec\":\"zz\",\"cmc\":\"77\","
                  "\"priority\":\"\",\"trunk\":\"carrier\",\"callstate\":\"holding\",\"state\":"
                  "\"connected\"}]}");
    EXPECT_NE(text_of(format_call_state_json(0, 0)).find("\"rec\":\"none\""), std::string::npos);
    EXPECT_EQ(text_of(format_call_state_json(domain, ext42)),
              "{\"action\":\"call-state\",\"calls\":[]}");
}

TEST_F(StatePushes, websocket_clients_by_domain_and_watch_word) {
    static std::vector<websocket_client> clients;
    static std::vector<std::pair<int, std::string>> frames;
    frames.clear();
    clients.clear();
    auto client = [&](int id, int dom, int account, const char* watch) {
        websocket_client c;
        c.connection = id;
        c.domain = dom;
        c.account = c.login_account = account;
        c.watch = str(watch);
        clients.push_back(c);
    };
    client(1, domain, ext40, "");
    client(2, domain, 0, "calls");
    client(3, 0, ext41, "accounts");
    client(4, domain + 100, 0, "calls");
    state_push_hooks.websocket_clients = [] { return clients; };
    state_push_hooks.websocket_send_text = [](int c, const str& t) {
        frames.emplace_back(c, text_of(t));
    };
    call_between(ext41, ext40, "connected");
    push_call_state(domain);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, 2);
    EXPECT_EQ(frames[1].first, 3);
    EXPECT_NE(frames[1].second.find("\"callstate\":\"connected\""), std::string::npos);
    frames.clear();
    push_user_state(ext40, domain);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(
        frames[0].second,
        "{\"action\":\"user-state\",\"type\":\"extensions\",\"account\":\"40\","
        "\"chatstatus\":\"online\",\"code\":\"connected\",\"registered\":false,\"dnd\":false}");
}

}  // namespace calls_state_pushes
}  // namespace
