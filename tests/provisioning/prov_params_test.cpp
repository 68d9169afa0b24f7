// The provisioning parameters of addresses, ports, the outbound proxy, time
// zones, paging groups, languages, buttons, address-book entries, images,
// certificates and file hashes, as templates render them.
#include <gtest/gtest.h>

#include "accounts/account_settings.h"
#include "accounts/languages.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/timezone.h"
#include "calls/buttons/button_lists.h"
#include "calls/registrar_decisions.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/md5.h"
#include "net/interfaces.h"
#include "net/listen_ports.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_evaluate.h"
#include "provisioning/pnp_parameters.h"
#include "provisioning/prov_addresses.h"
#include "provisioning/prov_hooks.h"
#include "store/row_query.h"
#include "tests/accounts/account_fixture.h"
#include "tests/crypto/tls_test_material.h"
#include "tests/support/log_capture.h"
#include "tests/support/shell.h"

namespace {
namespace provisioning_prov_params {

std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

// The web files the templates pull in, by name.
std::map<std::string, std::string> files;
// Stands in for the web file lookup and reads the map above. A missing name gives an empty str,
// which the templates see as a file that isn't there; the other arguments are ignored.
str lookup(const str& name, str&, int, int) {
    auto found = files.find(s(name));
    return found == files.end() ? str() : str(found->second.c_str());
}

// Account ids in the order the last-use hook reported them, repeats included, so that a test can
// check both order and count.
std::vector<int> stamped;
void stamp(int account) {
    stamped.push_back(account);
}

struct ProvParams : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    int ext40 = make_account(domain, "40", "extensions");
    int ext41 = make_account(domain, "41", "extensions");
    // Both the address the listeners bind to and the "ip" request value. Address and proxy choices
    // in these tests are made relative to it.
    const str device = parse_ip_adr(str("127.0.0.1"));
    // The globals are copied by the member initializers, which run before the constructor body
    // overwrites them. Moving these copies into the body after the assignments would make the
    // destructor restore the test's values.
    bool saved_v4 = use_ipv4, saved_v6 = use_ipv6;
    str (*saved_lookup)(const str&, str&, int, int) = web_file_lookup;

    ProvParams() {
        set_table_persistent(pnp_parms, false);
        delete_all_rows(pnp_parms);
        load_pnp_xml(str("<plug-and-play><file name=\"f.xml\" encoding=\"xml\"/>"
                         "<file name=\"f.cfg\"/><file name=\"self.cfg\"/></plug-and-play>"));
        use_ipv4 = true;
        use_ipv6 = false;
        web_file_lookup = lookup;
        // Both containers live at namespace scope and keep their content from one test to the next
        // unless they are emptied here.
        files.clear();
        stamped.clear();
    }
    ~ProvParams() override {
        delete_all_rows(pnp_parms);
        load_pnp_xml(str("<plug-and-play/>"));
        set_table_persistent(pnp_parms, true);
        use_ipv4 = saved_v4;
        use_ipv6 = saved_v6;
        web_file_lookup = saved_lookup;
        // Hooks, listeners, time zones and log settings are reset for every test, including those
        // that never touch them, so a test that stops early at an ASSERT still leaves nothing
        // behind for the next one.
        prov_hooks = {};
        registrar_hooks.update_lastcall = nullptr;
        listen_ports.clear();
        clear_timezones();
        logging_active = false;
        set_log_max_entries(0);
        set_log_level(LOG_PROV, str("0"));
    }
    // Called just before the step whose log lines matter. The capture restarts last, once the
    // level and the entry limit allow provisioning lines through.
    void capture_log() {
        logging_active = true;
        set_log_max_entries(100);
        set_log_level(LOG_PROV, str("9"));
        restart_log_capture();
    }
    void parameter(const char* name, const char* value) {
        int32_t row = new_row(pnp_parms, false);
        set_cell(pnp_parms, row, "name", str(name), false, false);
        set_cell(pnp_parms, row, "value", str(value), false, false);
    }
    std::string render(const char* text, std::vector<int> accounts, pnp_request_values& values,
                       const char* file = "f.cfg") {
        return s(pnp_evaluate(str(text), str(file),
                              str(std::string(file) == "f.xml" ? "xml" : ""), accounts, values, 1));
    }
    // The model T46 is the one the button test creates its list for, and the address lets the
    // proxy and listener choices match. A test that needs other request values builds its own map
    // and calls the overload above.
    std::string render(const char* text, std::vector<int> accounts = {}, const char* file = "f.cfg") {
        pnp_request_values values;
        values[str("ip")] = device;
        values[str("model")] = str("T46");
        return render(text, accounts, values, file);
    }
    // Opens a real listener in place, as the last element. Port 0 lets the system pick a free
    // port, so tests don't collide with ports in use, and port_of reads the number back. The
    // function returns void because ASSERT_TRUE requires it.
    void add_listener(bool tls, int kind) {
        listen_ports.emplace_back();
        listen_port& l = listen_ports.back();
        l.tls = tls;
        l.kind = kind;
        ASSERT_TRUE(open_tcp_listener(l.listener, 0, false, device));
    }
    // The index counts the add_listener calls of the test from 0 and must be below their number,
    // as the iterator is advanced without a check.
    int port_of(size_t index) {
        auto it = listen_ports.begin();
        std::advance(it, index);
        return tcp_listener_port(it->listener);
    }
};

TEST_F(ProvParams, AddressesAndPorts) {
    set_setting("ip_sip_udp_port", "5060");
    // The first entry is bound to another address than the device's, so it is passed over and the
    // bare 5062 is used. In the TLS list the first entry matches the device's address and gives
    // 5063.
    set_setting("ip_sip_tcp_port", "127.0.0.9:5070 5062");
    set_setting("ip_sip_tls_port", "127.0.0.1:5063 5061");
    set_setting("provision_domain_name", "false");
    add_listener(false, 0);
    add_listener(true, 0);
    // Kind 3 is what {ldap-port} finds, kind 0 what the web ports find. No listener has both TLS
    // and kind 3, which is why {ldaps-port} renders empty below.
    add_listener(false, 3);
    // The ports exist only once the listeners are open, so they are read here and the table keeps
    // its expected texts as std::string.
    std::string http = std::to_string(port_of(0)), https = std::to_string(port_of(1));
    std::string ldap = std::to_string(port_of(2));
    parameter("fw", "phone.bin");
    // A parameter holding a complete URL is returned as it stands, while a plain file name is put
    // behind the base URL and folder: "prov" by default, or the folder given as the second
    // argument.
    parameter("abs", "https://host/x.bin");
    struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"{ip-adr}", "127.0.0.1"},
        {"{sip-udp-port}/{sip-tcp-port}/{sip-tls-port}", "5060/5062/5063"},
        {"{sip-port TLS}/{sip-port sctp}/{sip-port tcp}", "5063/5060/5062"},
        {"{http-port}/{https-port}/{ldap-port}/{ldaps-port}", http + "/" + https + "/" + ldap + "/"},
        {"{http-url}", "http://127.0.0.1:" + http + "/prov"},
        {"{https-url /}", "https://127.0.0.1:" + https + "/"},
        {"{https-url x/y}", "https://127.0.0.1:" + https + "/x/y"},
        {"{http-resource fw}", "http://127.0.0.1:" + http + "/prov/phone.bin"},
        {"{http-resource fw fw2}", "http://127.0.0.1:" + http + "/fw2/phone.bin"},
        {"{http-resource abs}", "https://host/x.bin"},
        {"{http-resource none}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.text), c.expected) << c.text;

    // The host by domain name, or by the redirection URL without a domain.
    set_setting("provision_domain_name", "true");
    // With an account the domain name wins over this URL. Without one, everything after "//" is
    // taken, port and path included.
    set_setting("provredirect", "https://192.168.1.2:8443/prov");
    EXPECT_EQ(render("{ip-adr}", {ext40}), "example.com");
    EXPECT_EQ(render("{ip-adr}"), "192.168.1.2:8443/prov");
    // A value that can't be split as a URL is passed over, and the device-side address is used
    // again.
    set_setting("provredirect", "no-colon");
    EXPECT_EQ(render("{ip-adr}"), "127.0.0.1");
    set_setting("provredirect", "http://192.168.1.2");
    EXPECT_EQ(render("{http-url}"), "http://192.168.1.2:" + http + "/prov");
    // The SIP side's address replacement.
    set_setting("provision_domain_name", "false");
    // The hook is applied to the address, so domain names have to be off again first; with them
    // on, the redirection URL would still supply the host here.
    prov_hooks.sip_ip_replacement = [](const str& a) {
        return str_equals_cstr(a, "127.0.0.1") ? str("pbx.example.net") : a;
    };
    EXPECT_EQ(render("{ip-adr}"), "pbx.example.net");
}

TEST_F(ProvParams, ListenerSelection) {
    const str v4 = parse_ip_adr(str("127.0.0.1"));
    // Entries are tried from left to right and the first usable one wins. A bare port serves the
    // given address, an entry with an address must equal it, and unusable entries are skipped, not
    // fatal. In the list starting with "nosuch" every entry fails: a host name, a port above
    // 65535, port 0 and a word.
    struct {
        const char* setting;
        bool v6;
        const char* expected;
    } cases[] = {
        {"5060", false, "127.0.0.1:5060"},
        {"127.0.0.1:5062 5060", false, "127.0.0.1:5062"},
        {"127.0.0.9:5062 5060", false, "127.0.0.1:5060"},
        {"127.0.0.9:5062", false, ""},
        {"[::1]:5062 5064", false, "127.0.0.1:5064"},
        {"5060", true, "127.0.0.1:5060"},
        {"nosuch:5060 99999 127.0.0.1:0 x", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        use_ipv6 = c.v6;
        // Port 0 in the result means that nothing matched; the table writes this as an empty
        // string.
        adr_port a = select_listen_address(str(c.setting), v4);
        EXPECT_EQ(a.port == 0 ? std::string() : s(print_adr_port(a)), c.expected) << c.setting;
    }
    // With IPv6 alone, even a bare port that matched in the table gives no result for an IPv4
    // address.
    use_ipv4 = false;
    use_ipv6 = true;
    EXPECT_EQ(select_listen_address(str("5060"), v4).port, 0) << "no IPv4 sockets";
}

TEST_F(ProvParams, OutboundProxy) {
    // UDP and TCP share a port on purpose of telling results by transport: the last check of this
    // test ends in port 5060 and can be told from UDP by ";transport=tcp".
    set_setting("ip_sip_udp_port", "5060");
    set_setting("ip_sip_tcp_port", "5060");
    set_setting("ip_sip_tls_port", "5061");
    set_setting("provision_domain_name", "false");
    parameter("udp", "UDP");
    parameter("dns", "dns");
    // Without a matching entry the values come from the own listeners, TLS first: port 5061. An
    // entry reads network/bits/host, then an optional port and transport, and what it leaves out
    // stays empty instead of being filled in from the listeners. {outbound-TRANSPORT} keeps the
    // entry's transport in capitals, the other spellings give lower case. Brackets around an IPv6
    // host appear in the SIP address but not in {outbound-ip}.
    struct {
        const char* proxy;
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "{outbound-transport udp}", "udp"},
        {"", "{outbound-TRANSPORT UDP}", "udp"},
        {"", "{outbound-ip}:{outbound-port tls}", "127.0.0.1:5061"},
        {"", "{outbound-proxy}", "sip:127.0.0.1:5061;transport=tls"},
        {"", "{outbound-proxy udp}", "sip:127.0.0.1:5060;transport=udp"},
        {"", "{outbound-proxy dns}", "sip:example.com"},
        {"127.0.0.0/8/10.0.0.1:5070/TCP", "{outbound-transport}|{outbound-TRANSPORT}|{Outbound-Transport}",
         "tcp|TCP|tcp"},
        {"127.0.0.0/8/10.0.0.1:5070/TCP", "{outbound-ip}:{outbound-port}", "10.0.0.1:5070"},
        {"127.0.0.0/8/10.0.0.1:5070/TCP", "{outbound-proxy}", "sip:10.0.0.1:5070;transport=tcp"},
        {"127.0.0.0/8/proxy.example.com", "{outbound-proxy}|{outbound-port}|{outbound-transport udp}",
         "sip:proxy.example.com||"},
        {"10.0.0.0/8/10.0.0.1:5070 127.0.0.0/8/10.0.0.2", "{outbound-ip}", "10.0.0.2"},
        {"127.0.0.1/32/[2001:db8::1]:5060/tls", "{outbound-proxy}|{outbound-ip}",
         "sip:[2001:db8::1]:5060;transport=tls|2001:db8::1"},
        // Malformed entries match nothing.
        {"127.0.0.0/x/10.0.0.1 127.0.0.0/40/10.0.0.1 127.0.0.0/8 127.0.0.0/8/ bad/8/10.0.0.1",
         "{outbound-ip}", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        // Written on each pass, also when empty, so a case never sees the entry of the one before.
        set_cell(domains, domain, "prov_proxy", str(c.proxy), false, false);
        EXPECT_EQ(render(c.text, {ext40}), c.expected) << c.proxy << " " << c.text;
    }
    // No account: the outbound values need one.
    EXPECT_EQ(render("[{outbound-proxy}]"), "[]");
    // The last table entry is still in the cell; it goes first, so that the checks below see the
    // choice among the own listeners.
    set_cell(domains, domain, "prov_proxy", str(), false, false);
    set_setting("provision_domain_name", "true");
    EXPECT_EQ(render("{outbound-proxy}", {ext40}), "sip:example.com:5061;transport=tls");
    // An empty TLS port takes TLS out of the choice, and TCP comes next, ahead of UDP.
    set_setting("ip_sip_tls_port", "");
    EXPECT_EQ(render("{outbound-proxy}", {ext40}), "sip:example.com:5060;transport=tcp");
}

TEST_F(ProvParams, ProxyEntries) {
    struct {
        const char* list;
        const char* device;
        bool found;
        const char* host;
        const char* port;
        const char* transport;
    } cases[] = {
        {"192.168.0.0/16/192.168.4.1:5070/TCP", "192.168.4.9", true, "192.168.4.1", "5070", "tcp"},
        {"192.168.0.0/16/192.168.4.1:5070/TCP", "10.1.1.1", false, "", "", ""},
        {"192.168.0.0/16/192.168.4.1", "192.168.4.9", true, "192.168.4.1", "", ""},
        {" \t10.0.0.0/8/a.example  0.0.0.0/0/b.example:5080/udp\r\n", "192.168.4.9", true,
         "b.example", "5080", "udp"},
        {"192.168.0.0//x 192.168.0.0/16", "192.168.4.9", false, "", "", ""},
        {"192.168.4.9/32/[2001:db8::1]:5060/tls", "192.168.4.9", true, "2001:db8::1", "5060", "tls"},
    };
    for (const auto& c : cases) {
        set_cell(domains, domain, "prov_proxy", str(c.list), false, false);
        // The marker shows two things: a failed search leaves the host alone, and a successful one
        // overwrites port and transport even where the entry has none, as the third case expects
        // them empty.
        str host("unchanged"), port("unchanged"), transport("unchanged");
        bool found = find_provisioning_proxy(domain, parse_ip_adr(str(c.device)), host, port, transport);
        EXPECT_EQ(found, c.found) << c.list << " " << c.device;
        if (!found) {
            EXPECT_EQ(s(host), "unchanged");
            // The remaining columns mean nothing when no entry was found.
            continue;
        }
        EXPECT_EQ(s(host), c.host) << c.list;
        EXPECT_EQ(s(port), c.port) << c.list;
        EXPECT_EQ(s(transport), c.transport) << c.list;
    }
}

TEST_F(ProvParams, AccountValues) {
    // {presence} counts from 1: index 2 gives 42 as a SIP address in the account's domain, while 0
    // and 3 lie outside the list and give nothing.
    set_account_setting(ext40, str("presence"), str("41 42"));
    set_account_setting(ext40, str("lang_audio"), str("de"));
    set_cell(domains, domain, "e911", str("911 112"), false, false);
    // With both the domain cell and the system setting empty, the tone language counts as "en", so
    // the pair en=uk applies and not the default "us".
    set_cell(domains, domain, "lang_tones", str(), false, false);
    set_setting("language_tones", "");
    // {enum} takes the scope, the setting, a default and then value=text pairs. A plus sign in a
    // text becomes a space, a value listed without "=" gives an empty text, and a scope other than
    // extension or domain gives nothing.
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"[{presence 0}][{presence 2}][{presence 3}]", "[][sip:42@example.com][]"},
        {"{enum extension lang_audio English de=German fr=French}", "German"},
        {"{enum extension lang_web English en=Eng+lish}", "Eng lish"},
        {"{enum domain lang_tones us en=uk}", "uk"},
        {"{enum extension password none s3cret=leaked}", "none"},
        {"{enum other x d a=b}", ""},
        {"[{enum extension lang_audio English fr de}]", "[]"},
        {"{emergency-numbers}", "911 112"},
        {"{language}", "en"},
    };
    // Equal to the left side of the pair s3cret=leaked. The expected "none" therefore shows that
    // {enum} won't look at a password, not that no pair matched.
    set_account_setting(ext40, str("password"), str("s3cret"));
    for (const auto& c : cases)
        EXPECT_EQ(render(c.text, {ext40}), c.expected) << c.text;
    // A value without a pair in the template ends at the default, here "us".
    set_cell(domains, domain, "lang_tones", str("de"), false, false);
    EXPECT_EQ(render("{enum domain lang_tones us en=uk}", {ext40}), "us");
    EXPECT_EQ(render("[{emergency-numbers}{presence 1}{language}]"), "[]");
    // An account with audio language it falls to the default.
    set_account_setting(ext40, str("lang_audio"), str("it"));
    EXPECT_EQ(render("{enum extension lang_audio English de=German}", {ext40}), "English");
}

TEST_F(ProvParams, WebHashAsMd5sumGivesIt) {
    // The ampersand checks that the hash takes the password as it is, without escaping.
    set_account_setting(ext40, str("web_pass"), str("pw&1"));
    // The expected digest comes from an outside tool, so an error shared by the product's own MD5
    // code and this test can't hide. Single quotes keep the shell from acting on the "&".
    std::string digest = run_command("printf '40:pw&1' | md5sum");
    // md5sum prints 32 hexadecimal digits followed by a file name. A missing tool or empty output
    // ends the test here instead of showing up as a wrong hash.
    ASSERT_GE(digest.size(), 32u);
    EXPECT_EQ(render("{webhash}", {ext40}), digest.substr(0, 32));
}

TEST_F(ProvParams, Languages) {
    // The steps build the chain from its far end: "en" when nothing is set, then the system
    // setting, the domain's cell and finally the account's own setting, each one overriding those
    // before it.
    set_setting("language_web", "");
    set_setting("language_audio", "");
    // Domain 0 stands for no domain, which leaves the system setting.
    EXPECT_EQ(s(get_domain_web_language(0)), "en");
    EXPECT_EQ(s(get_system_audio_language()), "en");
    set_setting("language_web", "fr");
    set_setting("language_audio", "es");
    EXPECT_EQ(s(get_domain_web_language(0)), "fr");
    EXPECT_EQ(s(get_system_audio_language()), "es");
    set_cell(domains, domain, "lang_web", str("de"), false, false);
    EXPECT_EQ(s(get_account_web_language(ext40)), "de");
    set_account_setting(ext40, str("lang_web"), str("nl"));
    EXPECT_EQ(s(get_account_web_language(ext40)), "nl");
    // An account type without a language of its own falls to the domain's.
    int hunt = make_account(domain, "50", "hunts");
    EXPECT_EQ(s(get_account_web_language(hunt)), "de");
    int room = make_account(domain, "60", "conferences");
    EXPECT_EQ(s(get_account_web_language(room)), "de");
    // A conference room keeps its language in the conferences table, whose row is found through
    // the "id" cell of the user row. Until it is set, the domain's language applies.
    set_cell(conferences, str_to_int(get(users, room, "id")), "language", str("it"), false, false);
    EXPECT_EQ(s(get_account_web_language(room)), "it");
    EXPECT_EQ(render("{language}", {room}), "it");
}

TEST_F(ProvParams, TimeZoneOfTheAccount) {
    // Five hours west of UTC, with one hour of summer time from the second week of March to the
    // first week of November, both changes at 2:00.
    load_timezones(str("<timezones><zone name=\"America/New_York\"><gmt_offset>-18000</gmt_offset>"
                       "<dst_offset>3600</dst_offset><dst_start_month>3</dst_start_month>"
                       "<dst_start_day_of_week>1</dst_start_day_of_week><dst_start_week_of_month>2"
                       "</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
                       "<dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1"
                       "</dst_stop_day_of_week><dst_stop_week_of_month>1</dst_stop_week_of_month>"
                       "<dst_stop_time>2:00</dst_stop_time></zone></timezones>"));
    set_account_setting(ext40, str("tz"), str("America/New_York"));
    // The offset comes first, then each change as month.week.day and time: 3.2.7 is month 3, week
    // 2, and the week day stored as 1 is written as 7.
    EXPECT_EQ(render("{tz dst-wexo}", {ext40}), "3600 3.2.7 2:0:0 11.1.7 2:0:0");
    // Extra spaces and the case of the zone name make no difference to the match; 0 is the default
    // for a zone without a pair.
    EXPECT_EQ(render("{ tz  enum  0  america/new_york=2 }", {ext40}), "2");
    EXPECT_EQ(render("[{tz gmt-offset}]"), "[]") << "no account, no zone";
}

TEST_F(ProvParams, MulticastGroups) {
    auto group = [&](const char* name, const char* mode, const char* ip, const char* ext) {
        int account = make_account(domain, name, "hoots");
        // The id cell of the user row leads to the group's row in the hoots table, where the cells
        // below belong.
        int32_t row = str_to_int(get(users, account, "id"));
        set_cell(hoots, row, "mode", str(mode), false, false);
        set_cell(hoots, row, "ip", str(ip), false, false);
        set_cell(hoots, row, "ext", str(ext), false, false);
        set_cell(hoots, row, "display", str(name), false, false);
    };
    // Creation order gives the index, counting multicast groups only. Lobby is 0, the unicast
    // Intercom takes no number, Staff is 1 and Six is 2. Staff is restricted to account 41, so
    // account 40 gets nothing at 1, yet Six stays at 2 for it: a hidden group keeps its number.
    group("Lobby", "multicast", "224.0.1.116:5000", "");
    group("Intercom", "unicast", "", "");
    group("Staff", "multicast", "224.0.1.117:5002", "41");
    // The brackets set the IPv6 address apart from its port and are dropped in {multicast-adr}.
    group("Six", "multicast", "[ff02::1]:5004", "");
    // {multicast-size} comes from this system setting, not from the group.
    set_setting("packet_size", "30");
    struct {
        const char* text;
        int account;
        const char* expected;
    } cases[] = {
        {"{multicast-adr 0}|{multicast-port 0}|{multicast-adrport 0}|{multicast-size 0}|"
         "{multicast-name 0}",
         ext40, "224.0.1.116|5000|224.0.1.116:5000|30|Lobby"},
        {"[{multicast-adrport 1}]", ext40, "[]"},
        {"[{multicast-adrport 1}]", ext41, "[224.0.1.117:5002]"},
        {"{multicast-adr 2}|{multicast-port 2}", ext40, "ff02::1|5004"},
        {"[{multicast-name 3}]", ext40, "[]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.text, {c.account}), c.expected) << c.text;
}

TEST_F(ProvParams, Buttons) {
    // The list is tied to the model T46, which render sends by default; a request with another
    // model finds no buttons.
    int list = add_button_list(domain, str("T46"));
    // 0 would mean that no list was made, and all the rows below would hang on nothing.
    ASSERT_NE(list, 0);
    // Key 1 has no label, so its label comes from the display name of the account it monitors.
    set_account_setting(ext41, str("display_name"), str("Anna"));
    auto key = [&](const char* number, const char* type, const char* parameter, int user,
                   const char* label) {
        int32_t row = new_row(buttons, false);
        set_cell(buttons, row, "profile", str_from_int(list), false, false);
        set_cell(buttons, row, "number", str(number), false, false);
        set_cell(buttons, row, "type", str(type), false, false);
        set_cell(buttons, row, "parameter", str(parameter), false, false);
        // User 0 is written as an empty cell, meaning that the key monitors no account.
        set_cell(buttons, row, "user", user ? str_from_int(user) : str(), false, false);
        set_cell(buttons, row, "label", str(label), false, false);
    };
    key("1", "blf2", "41", ext41, "");
    key("2", "speed", "0049<30>", 0, "");
    key("3", "park", "", 0, "");
    key("4", "private", "", 0, "");
    key("5", "none", "", 0, "");
    key("6", "custom", "99", 0, "");
    key("7", "custom", "", 0, "");
    // The user id belongs to no account here, so the label falls back to the parameter, 77.
    key("8", "blf", "77", 9999, "");
    key("9", "dnd", "", 0, "Do not disturb");
    // {if_button n type} keeps its body when key n exists with another type than the one named:
    // key 3 is "park", so "none" lets it through, while key 5, which is "none", and the missing
    // key 11 don't. {ifn_button} is the exact opposite and keeps its body for a missing key.
    // {blf-type} picks the second text for "blf2" and the first for "blf". The yealink numbers are
    // looked up by type, and "dnd" has none.
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{button 3}|{button 4}|[{button 5}]|{button 6}|{button 7}|[{button 10}]",
         "button 3|line|[]|custom 99|custom|[]"},
        {"{enum_button 2 unset blf=BLF speed=Speed+Dial}|{enum_button 1 unset blf2=BLF}|"
         "{enum_button 3 unset blf=BLF}|{enum_button 12 un+set blf=BLF}",
         "Speed Dial|BLF|unset|un set"},
        {"[{enum_button 3 unset blf park}]", "[]"},
        {"{blf-label 1}|{blf-label 8}|{blf 1}|[{blf 2}]", "Anna|77|41|[]"},
        {"{blf-type 1 A B}|{blf-type 8 A B}", "B|A"},
        {"{button-label 1}|{button-label 2}|{button-label 9}|{button-param 2}",
         "Anna|0049&lt;30&gt;|Do not disturb|0049&lt;30&gt;"},
        {"{yealink-button-type 1}|[{yealink-button-type 9}]|{yealink-button-type 2}|"
         "{yealink-button-type 3}",
         "16|[]|13|10"},
        {"{speed-label 2}|{speed-number 2}|[{speed-number 3}]", "0049&lt;30&gt;|0049&lt;30&gt;|[]"},
        {"{if_button 3 none}set{fi_button}|{if_button 5 none}five{fi_button}|"
         "{if_button 11 none}unset{fi_button}",
         "set||"},
        {"{ifn_button 3 park}park{fin_button}|{ifn_button 11 x}unset{fin_button}|"
         "{ifn_button 3 blf}no{fin_button}",
         "park|unset|"},
    };
    // Rendered as f.xml, so the angle brackets in key 2 come out escaped in labels and numbers
    // alike.
    for (const auto& c : cases)
        EXPECT_EQ(render(c.text, {ext40}, "f.xml"), c.expected) << c.text;
    // Another phone model shows no list; no account, no buttons.
    pnp_request_values other;
    other[str("model")] = str("T48");
    EXPECT_EQ(render("[{button 3}]", {ext40}, other), "[]");
    EXPECT_EQ(render("[{button 3}]{if_button 3 none}X{fi_button}"), "[]X");
    // A monitored account that is gone leaves the parameter.
    delete_row(users, ext41);
    EXPECT_EQ(render("{blf-label 1}", {ext40}), "41");
}

TEST_F(ProvParams, AddressBookEntries) {
    // Set so that the empty {password} inside the address-book body further down can't be put down
    // to a missing password.
    set_account_setting(ext40, str("password"), str("s3cret"));
    auto entry = [&](int user, const char* first, const char* last, const char* number,
                     const char* speed) {
        int32_t row = new_row(adrbook, false);
        set_cell(adrbook, row, "domain", str_from_int(domain), false, false);
        // User 0 leaves the cell empty, which makes the entry one for the whole domain; otherwise
        // it belongs to that account.
        set_cell(adrbook, row, "user", user ? str_from_int(user) : str(), false, false);
        set_cell(adrbook, row, "first", str(first), false, false);
        set_cell(adrbook, row, "name", str(last), false, false);
        set_cell(adrbook, row, "number", str(number), false, false);
        set_cell(adrbook, row, "speed", str(speed), false, false);
    };
    // Account 40 gets the domain's entry and its own, but not the one of account 41. Jo has no
    // last name, so the full name has no trailing space, and the star of the speed dial "*12" is
    // dropped.
    entry(0, "Jo", "", "100", "*12");
    entry(ext40, "Ann", "Lee & Co", "200", "");
    entry(ext41, "Other", "User", "300", "");
    EXPECT_EQ(render("{adrbook-start}[{adrbook-name}|{adrbook-first-name}|{adrbook-last-name}|"
                     "{adrbook-number}|{adrbook-speed}]{adrbook-end}",
                     {ext40}, "f.xml"),
              "[Jo|Jo||100|12][Ann Lee &amp; Co|Ann|Lee &amp; Co|200|]");
    // Inside the body the entry is no account: account values stay empty,
    // and outside it the entry values do.
    EXPECT_EQ(render("{adrbook-start}[{password}{account}{button 1}]{adrbook-end}{adrbook-name}",
                     {ext40}),
              "[][]");
}

TEST_F(ProvParams, ImagesAndHashes) {
    std::string image(100, 'x');
    // Templates name the image without the folder; "img/" is put in front before the lookup.
    files["img/logo.bmp"] = image;
    files["self.cfg"] = "<{filehash self.cfg}>";
    files["f.cfg"] = "mac={mac}";
    // The line length counts groups of four characters: 18 groups are 72 characters, or 54 bytes
    // of the image. The 100 bytes thus need more than one line, and the first break has to sit at
    // position 72.
    std::string lines = s(base64_encode(str(image.c_str()), 18));
    EXPECT_NE(lines.find("\r\n"), std::string::npos);
    EXPECT_EQ(lines.find("\r\n"), 72u);
    EXPECT_EQ(render("{image logo.bmp base64}"), lines);
    // An image without the base64 format renders nothing, and neither does a name that climbs out
    // of the folder or starts at the root.
    EXPECT_EQ(render("[{image logo.bmp}][{image ../pbx.xml base64}][{image /etc/passwd base64}]"),
              "[][][]");
    pnp_request_values values;
    values[str("mac")] = str("0004F2AABBCC");
    // The hash is taken over the evaluated file, with the MAC filled in, since that is the text
    // the phone receives.
    EXPECT_EQ(render("{filehash f.cfg}", {ext40}, values), s(md5_hex(str("mac=0004F2AABBCC"))));
    EXPECT_EQ(render("[{filehash nosuch.cfg}]", {ext40}, values), "[]");
    // A file whose hash needs itself stops at the depth limit, logged.
    capture_log();
    std::string deep = render("{filehash self.cfg}", {ext40}, values);
    // The innermost level stays empty, but the levels around it still hash what they have, so the
    // outermost result is a normal MD5 of 32 digits.
    EXPECT_EQ(deep.size(), 32u);
    bool logged = false;
    // All captured lines are searched because other messages may come before or after this one.
    for (const std::string& line : captured_log_lines())
        if (line == "PnP file self.cfg nested deeper than 8 levels: left empty") logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(ProvParams, CertificateOfTheIssuer) {
    certificate own, ca;
    // Imports the domain's certificate with its key, but not the certificate of its issuer, so the
    // first render has to fail and say so in the log.
    certificate_store::import(own, str("domain"), str("example.com"), str(test_rsa_certificate),
                              str(test_rsa_key));
    ASSERT_FALSE(own.chain.empty());
    // Has to come before the render, as the expected message is written while the template is
    // evaluated.
    capture_log();
    EXPECT_EQ(render("[{certificate}]", {ext40}), "[]");
    std::vector<std::string> lines = captured_log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Certificate for Korvane Test CA not found on this server");
    // The issuer's certificate goes in under its own name and without a key; the same template
    // then finds it and renders it in base64.
    certificate_store::import(ca, str("server"), str("Korvane Test CA"), str(test_ca_certificate),
                              str());
    ASSERT_FALSE(ca.chain.empty());
    EXPECT_EQ(render("{certificate}", {ext40}), s(base64_encode(ca.chain.front(), 0)));
    // Neither the fixture nor the store member is seen to undo these imports, so the test takes
    // both entries out by name.
    certificate_store::remove(str("server"), str("Korvane Test CA"));
    certificate_store::remove(str("domain"), str("example.com"));
}

TEST_F(ProvParams, DateStampAndLastUse) {
    set_setting("timezone", "");
    // 14:37:10 UTC on 5 March 2024.
    EXPECT_EQ(s(pnp_date_stamp(1709649430)), "0503241400");
    // Uses the current time, so only the length is checked: five fields of two digits.
    EXPECT_EQ(render("{ddmmyyhhmm}").size(), 10u);
    registrar_hooks.update_lastcall = stamp;
    render("{loop-start}{account}{loop-end}{adrbook-start}x{adrbook-end}", {ext40, ext41});
    // The first account is reported twice and the second once, in this order; the address-book
    // loop adds no report.
    EXPECT_EQ(stamped, (std::vector<int>{ext40, ext40, ext41}));
    // The hook appends, so the list is emptied to let the next check show that a render without
    // accounts reports nobody.
    stamped.clear();
    render("x");
    EXPECT_TRUE(stamped.empty());
}

}  // namespace provisioning_prov_params
}  // namespace
